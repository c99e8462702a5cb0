#include "setup/options.h"

#include <cwchar>
#include <utility>

#include "res/resource.h"
#include "settings/registry.h"
#include "settings/store.h"
#include "sys/handles.h"
#include "sys/log.h"
#include "sys/strings.h"
#include "sys/version.h"
#include "ui/dialog.h"

// Other programs often own ".jar" and ".iso": they are offered only when the
// archiver already has them or, for disc images, when nobody else claims them.
constexpr AssociationType ASSOCIATION_TYPES[ASSOCIATION_TYPE_COUNT] = {
    {L".qex", L".qex", IDC_ASSOCQEX, CLASS_MAIN, NewMenuTemplate::Archiver, Offered::Always},
    {L".zip", L".zip", IDC_ASSOCZIP, CLASS_ZIP, NewMenuTemplate::Zip, Offered::Always},
    {L".cab", L".cab", IDC_ASSOCCAB, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".arj", L".arj", IDC_ASSOCARJ, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".lz", L".lz.tlz", IDC_ASSOCLZ, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".lzh", L".lzh.lha", IDC_ASSOCLZH, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".7z", L".7z", IDC_ASSOC7Z, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".tar", L".tar", IDC_ASSOCTAR, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".gz", L".gz.tgz", IDC_ASSOCGZ, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".uue", L".uue.xxe.uu", IDC_ASSOCUUE, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".bz2", L".bz2.tbz2.bz.tbz", IDC_ASSOCBZ2, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".jar", L".jar", IDC_ASSOCJAR, CLASS_MAIN, NewMenuTemplate::None, Offered::WhileArchivers},
    {L".iso", L".iso", IDC_ASSOCISO, CLASS_MAIN, NewMenuTemplate::None, Offered::WhileArchiversOrUnclaimed},
    {L".z", L".z.taz", IDC_ASSOCZ, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".xz", L".xz.txz", IDC_ASSOCXZ, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".zipx", L".zipx", IDC_ASSOCZIPX, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".zst", L".zst.tzst", IDC_ASSOCZST, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
    {L".001", L".001", IDC_ASSOC001, CLASS_MAIN, NewMenuTemplate::None, Offered::Always},
};
static_assert(ASSOCIATION_TYPES[ASSOCIATION_TYPE_COUNT - 1].name != nullptr, "a row of the count is missing");

namespace {

enum class Default { Off, On, OnWindows11 };

// The options besides the associations, in the order they are stored.
struct OptionField {
    bool SetupOptions::*field;
    const wchar_t* key;
    const wchar_t* value;
    Default byDefault;
    int control;
    wchar_t presetLetter;  // 0: the preset text cannot set it
};

constexpr OptionField OPTION_FIELDS[] = {
    {&SetupOptions::desktop, L"Setup\\Links", L"Desktop", Default::Off, IDC_LINKDESKTOP, L'D'},
    {&SetupOptions::startMenu, L"Setup\\Links", L"StartMenu", Default::Off, IDC_LINKSTARTMENU, L'M'},
    {&SetupOptions::programs, L"Setup\\Links", L"Programs", Default::On, IDC_LINKPROGRAMS, L'P'},
    {&SetupOptions::shellExt, L"Setup", L"ShellExt", Default::On, IDC_SHELLEXT, L'S'},
    {&SetupOptions::cascadedMenu, L"Setup", L"CascadedMenu", Default::OnWindows11, IDC_SHELLCASCADED, L'C'},
    {&SetupOptions::menuIcons, L"Setup", L"MenuIcons", Default::On, IDC_SHELLICONS, L'I'},
    {&SetupOptions::legacyMenu, L"Setup", L"LegacyMenu", Default::Off, IDC_SHELLLEGACYMENU, 0},
};

// The letter A takes at most this many digits; those beyond the table's
// rows are consumed without effect.
constexpr int PRESET_ASSOCIATION_DIGITS = 20;
constexpr size_t CLASS_NAME_CAPACITY = 80;
// Read as a record's "Exist" where there is none: setup writes only 0 or 1.
// The key alone tells nothing: the user's also holds the type's choice.
constexpr DWORD NO_RECORD = MAXDWORD;

std::wstring SettingKey(const AssociationType& type) { return std::wstring(L"Setup\\") + type.name; }

std::wstring ReadClassName(const std::wstring& extension, ClassRoot root) {
    wchar_t buffer[CLASS_NAME_CAPACITY];
    GetString(ClassKeyOf(root, extension), L"", buffer, CLASS_NAME_CAPACITY, L"");
    return buffer;
}

// The record's own values; the copy of the previous owner's New-menu key is
// its subkey of the key's name.
const wchar_t* const RECORD_VALUES[] = {L"Exist", L"Type", L"ShellNew", L"MachineClasses"};
const wchar_t RECORD_NEW_MENU[] = L"ShellNew";

// One record, where it lies: its values, and the copy of the New-menu key
// only where it may go back to the classes the record is read for.
bool ReadRecord(const RegistryKey& key, bool copyTrusted, SavedOwner& owner) {
    const DWORD exist = RegistryGetDword(key, L"Exist", NO_RECORD);
    if (exist == NO_RECORD) return false;
    owner.existed = exist != 0;
    RegistryGetStringValue(key, L"Type", owner.type);
    RegistryGetStringValue(key, L"ShellNew", owner.newMenu);
    owner.machineClasses = key.root == HKEY_LOCAL_MACHINE && RegistryGetDword(key, L"MachineClasses", 0) == 1;
    if (copyTrusted || owner.machineClasses) {
        owner.newMenuCopied = RegistryReadValues(SubkeyOf(key, RECORD_NEW_MENU), owner.newMenuValues);
    }
    return true;
}

}  // namespace

bool IsArchiverClass(const std::wstring& className) {
    for (const wchar_t* archiverClass : ARCHIVER_CLASSES) {
        if (SameName(className, archiverClass)) return true;
    }
    return false;
}

RegistryKey ClassKeyOf(ClassRoot root, const std::wstring& name) {
    return {root == ClassRoot::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, L"Software\\Classes\\" + name};
}

bool IsOwnedExtension(const std::wstring& extension, ClassRoot root) {
    return IsArchiverClass(ReadClassName(extension, root));
}

RegistryKey SavedStateKey(HKEY root, const std::wstring& extension) { return ProductKey(root, L"Setup\\" + extension); }

SavedOwner ReadSavedOwner(const std::wstring& extension, ClassRoot root) {
    SavedOwner owner;
    // Both records lie in the registry whatever settings file is in use. The
    // user's own classes are the user's: what the user's record says may go
    // back there whole.
    const bool forUser = root == ClassRoot::User;
    if (!forUser && ReadRecord(SavedStateKey(HKEY_LOCAL_MACHINE, extension), false, owner)) {
        owner.place = RecordPlace::Machine;
        return owner;
    }
    if (ReadRecord(SavedStateKey(HKEY_CURRENT_USER, extension), forUser, owner)) {
        owner.place = RecordPlace::User;
        return owner;
    }
    // An earlier version kept the records with the other settings: in a
    // settings file when one was in use. Read there, a record of an
    // installation it set up is not lost.
    const std::wstring earlier = L"Setup\\" + extension;
    const DWORD exist = GetDword(earlier, L"Exist", NO_RECORD);
    if (exist == NO_RECORD) return owner;
    owner.place = RecordPlace::User;
    owner.existed = exist != 0;
    GetStringValue(earlier, L"Type", owner.type, L"");
    GetStringValue(earlier, L"ShellNew", owner.newMenu, L"");
    return owner;
}

Outcome ForgetSavedOwner(const std::wstring& extension) {
    Outcome outcome = Outcome::NothingToDo();
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const RegistryKey key = SavedStateKey(root, extension);
        for (const wchar_t* value : RECORD_VALUES) outcome.Merge(DeleteValue(key, value));
        outcome.Merge(DeleteKeyTree(SubkeyOf(key, RECORD_NEW_MENU)));
    }
    // The machine's key holds nothing else.
    return outcome.Merge(DeleteKey(SavedStateKey(HKEY_LOCAL_MACHINE, extension)));
}

SetupOptions ReadSetupOptions() {
    SetupOptions options;
    for (int i = 0; i < ASSOCIATION_TYPE_COUNT; ++i) {
        const AssociationType& type = ASSOCIATION_TYPES[i];
        options.associate[i] = GetDword(SettingKey(type), L"Set", 1) != 0;
        if (type.offered != Offered::Always && !IsOwnedExtension(type.name, ClassRoot::Machine)) {
            const bool claimed = !ReadClassName(type.name, ClassRoot::Machine).empty();
            if (claimed || type.offered == Offered::WhileArchivers) options.associate[i] = false;
        }
    }
    for (const OptionField& option : OPTION_FIELDS) {
        const bool byDefault =
            option.byDefault == Default::On || (option.byDefault == Default::OnWindows11 && IsWindows11());
        options.*option.field = GetDword(option.key, option.value, byDefault ? 1 : 0) != 0;
    }
    // Until the shell-extension package has been installed once, the new
    // context menu of Windows 11 shows the archiver's items only in a submenu.
    if (IsWindows11() && GetDword(L"Setup", L"NewContextMenu", 0) == 0) options.cascadedMenu = true;
    return options;
}

void ApplyPresetString(const wchar_t* preset, SetupOptions& options) {
    if (preset == nullptr) return;
    const size_t length = wcslen(preset);
    // An administrator's typing error would otherwise pass unseen: the run
    // goes on with the rest, and the log names what it took as nothing.
    auto notUnderstood = [preset](size_t at, size_t count) {
        LogLine(L"run", L"preset \"" + std::wstring(preset) + L"\": \"" + std::wstring(preset + at, count) + L"\" at " +
                            IntToText(static_cast<int>(at) + 1) + L" is not understood, and changes nothing");
    };
    size_t position = 0;
    while (position + 1 < length) {
        const wchar_t letter = UpperChar(preset[position]);
        ++position;
        if (letter == L'A') {
            for (int digit = 0; digit < PRESET_ASSOCIATION_DIGITS && IsDigit(preset[position]); ++digit, ++position) {
                if (digit < ASSOCIATION_TYPE_COUNT) options.associate[digit] = preset[position] == L'1';
            }
            continue;
        }
        const wchar_t value = preset[position];
        bool known = false;
        for (const OptionField& option : OPTION_FIELDS) {
            if (option.presetLetter != letter) continue;
            known = true;
            options.*option.field = value == L'1';
        }
        if (!known || (value != L'0' && value != L'1')) notUnderstood(position - 1, 2);
        ++position;
    }
    if (position < length) notUnderstood(position, length - position);
}

Outcome WriteSetupOptions(const SetupOptions& options) {
    Outcome outcome = Outcome::NothingToDo();
    for (int i = 0; i < ASSOCIATION_TYPE_COUNT; ++i) {
        outcome.Merge(SetDword(SettingKey(ASSOCIATION_TYPES[i]), L"Set", options.associate[i] ? 1 : 0));
    }
    for (const OptionField& option : OPTION_FIELDS) {
        outcome.Merge(SetDword(option.key, option.value, options.*option.field ? 1 : 0));
    }
    return outcome;
}

SetupOptions OptionsFromDialog(HWND dialog) {
    SetupOptions options;
    for (int i = 0; i < ASSOCIATION_TYPE_COUNT; ++i) {
        options.associate[i] = IsDlgButtonChecked(dialog, ASSOCIATION_TYPES[i].control) != 0;
    }
    for (const OptionField& option : OPTION_FIELDS) {
        options.*option.field = IsDlgButtonChecked(dialog, option.control) != 0;
    }
    return options;
}

void OptionsToDialog(HWND dialog, const SetupOptions& options) {
    auto check = [dialog](int control, bool on) { CheckDlgButton(dialog, control, on ? BST_CHECKED : BST_UNCHECKED); };
    for (int i = 0; i < ASSOCIATION_TYPE_COUNT; ++i) check(ASSOCIATION_TYPES[i].control, options.associate[i]);
    for (const OptionField& option : OPTION_FIELDS) check(option.control, options.*option.field);

    EnableDlgItem(dialog, IDC_SHELLEXT, IsIntegrationEnabled());
    EnableDlgItem(dialog, IDC_SHELLCASCADED, options.shellExt);
    EnableDlgItem(dialog, IDC_SHELLICONS, options.shellExt);
    EnableDlgItem(dialog, IDC_SHELLLEGACYMENU, options.shellExt && IsWindows11());
}

Outcome DeleteRemShown() { return DeleteValue(HKEY_CURRENT_USER, L"Interface\\Misc", L"RemShown"); }
