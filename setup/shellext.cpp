#include "setup/shellext.h"

#include <windows.h>
#include <shlobj.h>

#include "res/product.h"
#include "settings/registry.h"
#include "settings/store.h"
#include "setup/package.h"
#include "sys/filesys.h"
#include "sys/paths.h"
#include "sys/strings.h"
#include "sys/version.h"

namespace {

struct ShellExtensionModule {
    const wchar_t* file;
    const wchar_t* classId;
    const wchar_t* handlerName;
    bool is32Bit;
};

// The 32-bit module goes first, so that the drop handlers both share end
// up naming the 64-bit class.
constexpr ShellExtensionModule SHELL_EXTENSION_MODULES[] = {
    {L"qexext32.dll", L"{3F27A4C0-27D9-4A6B-8C3A-0A4E6B7D9F15}", L"Zelvox32", true},
    {L"qexext.dll", L"{3F27A4C0-51D9-4A6B-8C3A-0A4E6B7D9F15}", L"Zelvox", false},
};

// What fills the "%s" of a key's name, and what its default value holds.
// Keys of the archiver's own classes are named by the class identifier;
// keys of the system's classes by the handler name, so that the two
// modules have separate entries there.
enum class KeyNamedBy { Nothing, ClassId, HandlerName };
enum class KeyData { Empty, ClassId };

struct HandlerKey {
    const wchar_t* format;
    KeyNamedBy namedBy;
    KeyData data;
};

// Property-sheet, drop and drag-and-drop handlers, in the order written.
constexpr HandlerKey HANDLER_KEYS[] = {
    {L"Zelvox\\shellex\\PropertySheetHandlers\\%s", KeyNamedBy::ClassId, KeyData::Empty},
    {L"Zelvox.ZIP\\shellex\\PropertySheetHandlers\\%s", KeyNamedBy::ClassId, KeyData::Empty},
    {L"exefile\\shellex\\PropertySheetHandlers\\%s", KeyNamedBy::ClassId, KeyData::Empty},
    {L"Zelvox\\shellex\\DropHandler", KeyNamedBy::Nothing, KeyData::ClassId},
    {L"Zelvox.ZIP\\shellex\\DropHandler", KeyNamedBy::Nothing, KeyData::ClassId},
    {L"Folder\\shellex\\DragDropHandlers\\%s", KeyNamedBy::HandlerName, KeyData::ClassId},
    {L"Drive\\shellex\\DragDropHandlers\\%s", KeyNamedBy::HandlerName, KeyData::ClassId},
};

// The classic context menu, which Windows 11 shows only on request.
constexpr HandlerKey CONTEXT_MENU_KEYS[] = {
    {L"Zelvox\\shellex\\ContextMenuHandlers\\%s", KeyNamedBy::ClassId, KeyData::Empty},
    {L"Zelvox.ZIP\\shellex\\ContextMenuHandlers\\%s", KeyNamedBy::ClassId, KeyData::Empty},
    {L"*\\shellex\\ContextMenuHandlers\\%s", KeyNamedBy::HandlerName, KeyData::ClassId},
    {L"Folder\\shellex\\ContextMenuHandlers\\%s", KeyNamedBy::HandlerName, KeyData::ClassId},
    {L"lnkfile\\shellex\\ContextMenuHandlers\\%s", KeyNamedBy::HandlerName, KeyData::ClassId},
};

constexpr wchar_t APPROVED_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr wchar_t APPROVED_DATA[] = L"Zelvox shell extension";
constexpr wchar_t REGISTERED_APPLICATIONS_KEY[] = L"Software\\RegisteredApplications";
constexpr const wchar_t* APPLICATION_NAME = PRODUCT_NAME;
// Registry keys, which the store never sends to a settings file: the
// capabilities stay in the registry beside the registration that names them.
#define CAPABILITIES_KEY_TEXT PRODUCT_KEY_TEXT L"\\Capabilities"
constexpr wchar_t CAPABILITIES_KEY[] = CAPABILITIES_KEY_TEXT;
constexpr wchar_t FILE_ASSOCIATIONS_KEY[] = CAPABILITIES_KEY_TEXT L"\\FileAssociations";

// In the machine's classes: every user's, never the merged view, which would
// write into the running user's own class key where there is one.
RegistryKey HandlerKeyOf(const HandlerKey& key, const std::wstring& classId, const std::wstring& handlerName) {
    std::wstring path;
    switch (key.namedBy) {
        case KeyNamedBy::Nothing: path = key.format; break;
        case KeyNamedBy::ClassId: FormatText(path, key.format, classId); break;
        case KeyNamedBy::HandlerName: FormatText(path, key.format, handlerName); break;
    }
    return ClassKeyOf(ClassRoot::Machine, path);
}

template <size_t N>
Outcome WriteHandlerKeys(const HandlerKey (&keys)[N], const std::wstring& classId, const std::wstring& handlerName) {
    Outcome outcome = Outcome::NothingToDo();
    for (const HandlerKey& key : keys) {
        outcome.Merge(SetString(HandlerKeyOf(key, classId, handlerName), L"",
                                key.data == KeyData::ClassId ? classId : std::wstring()));
    }
    return outcome;
}

template <size_t N>
Outcome DeleteHandlerKeys(const HandlerKey (&keys)[N], const std::wstring& classId, const std::wstring& handlerName) {
    Outcome outcome = Outcome::NothingToDo();
    for (const HandlerKey& key : keys) outcome.Merge(DeleteKey(HandlerKeyOf(key, classId, handlerName)));
    return outcome;
}

// A 32-bit module's class lives where 32-bit programs look for it.
RegistryView ModuleView(bool is32Bit) { return is32Bit ? RegistryView::Wow32 : RegistryView::Native; }

RegistryKey ClassIdKey(const std::wstring& classId, RegistryView view) {
    RegistryKey key = ClassKeyOf(ClassRoot::Machine, L"CLSID\\" + classId);
    key.view = view;
    return key;
}

RegistryKey ServerKey(const std::wstring& classId, RegistryView view) {
    return SubkeyOf(ClassIdKey(classId, view), L"InProcServer32");
}

Outcome RegisterModule(const std::wstring& moduleFile, const std::wstring& classId, const std::wstring& handlerName,
                       bool is32Bit, bool legacyMenu) {
    const std::wstring modulePath = PathBesideModule(moduleFile);
    Outcome outcome = Outcome::NothingToDo();
    if (FileExists(modulePath)) {
        const RegistryView view = ModuleView(is32Bit);
        outcome.Merge(SetString(ClassIdKey(classId, view), L"", APPLICATION_NAME));
        outcome.Merge(SetString(ServerKey(classId, view), L"", modulePath));
        outcome.Merge(SetString(ServerKey(classId, view), L"ThreadingModel", L"Apartment"));
    }
    outcome.Merge(WriteHandlerKeys(HANDLER_KEYS, classId, handlerName));
    outcome.Merge(SetString(RegistryKey{HKEY_LOCAL_MACHINE, APPROVED_KEY}, classId, APPROVED_DATA));
    if (!IsWindows11() || legacyMenu) return outcome.Merge(WriteHandlerKeys(CONTEXT_MENU_KEYS, classId, handlerName));
    return outcome.Merge(DeleteHandlerKeys(CONTEXT_MENU_KEYS, classId, handlerName));
}

Outcome UnregisterModule(const std::wstring& classId, const std::wstring& handlerName, bool is32Bit) {
    // The native view and the module's own, so that no class entry is left in either.
    Outcome outcome = DeleteKey(ServerKey(classId, RegistryView::Native));
    outcome.Merge(DeleteKey(ClassIdKey(classId, RegistryView::Native)));
    outcome.Merge(DeleteKey(ServerKey(classId, ModuleView(is32Bit))));
    outcome.Merge(DeleteKey(ClassIdKey(classId, ModuleView(is32Bit))));
    outcome.Merge(DeleteHandlerKeys(HANDLER_KEYS, classId, handlerName));
    outcome.Merge(DeleteValue(RegistryKey{HKEY_LOCAL_MACHINE, APPROVED_KEY}, classId));
    return outcome.Merge(DeleteHandlerKeys(CONTEXT_MENU_KEYS, classId, handlerName));
}

Outcome WriteApplicationRegistration() {
    Outcome outcome = SetString(RegistryKey{HKEY_LOCAL_MACHINE, REGISTERED_APPLICATIONS_KEY}, APPLICATION_NAME,
                                CAPABILITIES_KEY_TEXT);
    outcome.Merge(
        SetString(RegistryKey{HKEY_LOCAL_MACHINE, CAPABILITIES_KEY}, L"ApplicationDescription", APPLICATION_NAME));
    // Every type the archiver can open, whatever the user ticked.
    for (const AssociationType& type : ASSOCIATION_TYPES) {
        ForEachExtension(type, [&outcome, &type](const std::wstring& extension) {
            outcome.Merge(SetString(RegistryKey{HKEY_LOCAL_MACHINE, FILE_ASSOCIATIONS_KEY}, extension, type.fileClass));
        });
    }
    return outcome;
}

}  // namespace

Outcome RegisterShellExtensionModule(const SetupOptions& options, const std::wstring& moduleFile,
                                     const std::wstring& classId, const std::wstring& handlerName, bool is32Bit) {
    if (options.shellExt) return RegisterModule(moduleFile, classId, handlerName, is32Bit, options.legacyMenu);
    return UnregisterModule(classId, handlerName, is32Bit);
}

Outcome RegisterShellExtensions(Act act, const SetupOptions& options) {
    Outcome outcome = Outcome::NothingToDo();
    for (const ShellExtensionModule& module : SHELL_EXTENSION_MODULES) {
        outcome.Merge(
            RegisterShellExtensionModule(options, module.file, module.classId, module.handlerName, module.is32Bit));
    }
    if (act == Act::Remove) {
        // Nothing is put back in a removal: the package goes with the
        // registrations. Whatever its installer does, they go; its outcome
        // is in the log, and only its success is recorded.
        (void)SettleShellExtensionPackage(options);
        if (WindowsVersion() >= WINDOWS_VISTA) {
            outcome.Merge(DeleteValue(RegistryKey{HKEY_LOCAL_MACHINE, REGISTERED_APPLICATIONS_KEY}, APPLICATION_NAME));
            outcome.Merge(DeleteKeyTree(RegistryKey{HKEY_LOCAL_MACHINE, CAPABILITIES_KEY}));
        }
        // The machine-wide product key, with the "exe64" value.
        outcome.Merge(DeleteKeyTree(HKEY_LOCAL_MACHINE, L""));
    } else if (WindowsVersion() >= WINDOWS_VISTA) {
        outcome.Merge(WriteApplicationRegistration());
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return outcome;
}

bool IsShellExtensionModule(const std::wstring& fileName) {
    for (const ShellExtensionModule& module : SHELL_EXTENSION_MODULES) {
        if (SameName(fileName, module.file)) return true;
    }
    return false;
}
