#include "settings/store.h"

#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "res/product.h"
#include "settings/registry.h"
#include "sys/environment.h"
#include "sys/filesys.h"
#include "sys/heldfolder.h"
#include "sys/journal.h"
#include "sys/journaledfiles.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/strings.h"
#include "sys/textread.h"

namespace {

const wchar_t GLOBAL_KEY[] = L"Global";
// Setup's record that it wrote the integration into the registry, in the
// machine's product key, which only administrators may change.
const wchar_t INTEGRATION_RECORD_KEY[] = PRODUCT_KEY_TEXT L"\\Setup";
const wchar_t INTEGRATION_RECORD_VALUE[] = L"Integrated";
constexpr size_t STRING_VALUE_LIMIT = 65536;
// A settings file is a few kilobytes; one far beyond any real one is not
// read at all, so that it cannot exhaust the memory of a run.
constexpr uint64_t SETTINGS_FILE_LIMIT = 16 * 1024 * 1024;

enum class IniValueKind { Plain = 0, Quoted = 1, Binary = 2 };

struct IniEntry {
    std::wstring name;
    std::wstring value;
    IniValueKind kind;
};

struct StoreState {
    std::wstring iniPath;
    // The folder the file was read from. Whoever may change a folder on the
    // way could put another one, or a link, in its place while the program
    // runs: the file is saved, or deleted, only in this same folder.
    FileIdentity folder;
    std::vector<IniEntry> entries;
    bool loaded = false;
    bool loadAttempted = false;
    bool integration = true;
    bool saveSettings = true;
    // The removal has had its last word on the file.
    bool saveSuppressed = false;
};

// Process-wide, created on first use; the program writes the file back at
// the end of its run.
StoreState& Store() {
    static StoreState state;
    return state;
}

std::wstring ComposeEntryName(HKEY root, const std::wstring& keyPath, const std::wstring& valueName) {
    std::wstring name;
    if (root == HKEY_CURRENT_USER) {
        name = L"HKCU\\";
    } else if (root == HKEY_LOCAL_MACHINE) {
        name = L"HKLM\\";
    }
    return JoinPath(name + keyPath, valueName);
}

IniEntry* FindEntry(StoreState& state, const std::wstring& name) {
    for (IniEntry& entry : state.entries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

void SetEntry(StoreState& state, const std::wstring& name, const std::wstring& value, IniValueKind kind) {
    if (IniEntry* entry = FindEntry(state, name)) {
        entry->value = value;
        entry->kind = kind;
    } else {
        state.entries.push_back({name, value, kind});
    }
}

DWORD EntryDword(StoreState& state, const std::wstring& name, DWORD defaultValue) {
    const IniEntry* entry = FindEntry(state, name);
    return entry ? static_cast<DWORD>(TextToInt(entry->value)) : defaultValue;
}

bool Matches(const IniEntry& entry, const std::wstring& name, bool asPrefix) {
    return asPrefix ? entry.name.compare(0, name.size(), name) == 0 : entry.name == name;
}

void RemoveEntries(StoreState& state, const std::wstring& name, bool asPrefix) {
    state.entries.erase(std::remove_if(state.entries.begin(), state.entries.end(),
                                       [&](const IniEntry& entry) { return Matches(entry, name, asPrefix); }),
                        state.entries.end());
}

// Changes the entries of a name (or of every name it begins), which an open
// journal records as they stood: what the file takes reaches the disk only
// when it is saved, and a setup that is put back saves none of its changes.
template <typename Change>
Outcome ChangeEntries(StoreState& state, const std::wstring& name, bool asPrefix, Change change) {
    std::vector<IniEntry> before;
    for (const IniEntry& entry : state.entries) {
        if (Matches(entry, name, asPrefix)) before.push_back(entry);
    }
    PendingChange recorded = PendingChange::OfState(L"settings file entry " + name, [name, asPrefix, before] {
        StoreState& store = Store();
        RemoveEntries(store, name, asPrefix);
        store.entries.insert(store.entries.end(), before.begin(), before.end());
    });
    change();
    recorded.Made();
    return Outcome();
}

IniEntry ParseLine(const std::wstring& line, size_t equals) {
    IniEntry entry{line.substr(0, equals), line.substr(equals + 1), IniValueKind::Plain};
    std::wstring& value = entry.value;
    if (!value.empty() && value[0] == L'"') {
        entry.kind = IniValueKind::Quoted;
        value.erase(0, 1);
        if (!value.empty() && value.back() == L'"') value.pop_back();
    } else if (value.compare(0, 4, L"bin:") == 0) {
        entry.kind = IniValueKind::Binary;
        value.erase(0, 4);
    }
    return entry;
}

// The folder of the file, reached from the root of its drive one folder at
// a time, so that no link or junction on the way leads elsewhere.
HeldFolder OpenFileFolder(const std::wstring& iniPath) {
    std::wstring folder = iniPath;
    RemoveName(folder);
    return HeldFolder::OpenEachStep(folder);
}

// The folder the file was read from, again; invalid (and logged) when a
// link is now on the way or another folder stands in its place.
HeldFolder ReopenFileFolder(const StoreState& state) {
    HeldFolder folder = OpenFileFolder(state.iniPath);
    if (SameObject(folder.Identity(), state.folder)) return folder;
    LogLine(L"file",
            L"refused " + state.iniPath + L": a link is on the way, or its folder is not the one it was read from");
    return HeldFolder();
}

void LoadState(StoreState& state) {
    state.loadAttempted = true;
    state.iniPath = PathBesideModule(SETTINGS_FILE);
    std::wstring folder;
    if (!FileExists(state.iniPath) && GetDefaultAppDataFolder(folder)) state.iniPath = JoinPath(folder, SETTINGS_FILE);
    if (state.iniPath.empty() || !FileExists(state.iniPath)) return;

    // Only a file of its folder's own, reached without a link: the run may
    // have rights that the file's writer has not, and must not read for him
    // what he could not.
    const HeldFolder held = OpenFileFolder(state.iniPath);
    UniqueHandle file;
    if (!held.OpenOwnFileToRead(GetName(state.iniPath), file)) {
        LogLine(L"file", L"refused " + state.iniPath + L": a link is on the way, or it is not a file of its own");
        return;
    }
    StringList lines;
    if (!ReadTextLines(file.Get(), state.iniPath, lines, SETTINGS_FILE_LIMIT)) return;
    state.folder = held.Identity();
    const wchar_t* text = nullptr;
    while (lines.Next(text)) {
        // Section headers, comments and indented lines start with no letter.
        if (!IsAsciiLetter(text[0])) continue;
        const std::wstring line = text;
        const size_t equals = line.find(L'=');
        if (equals == std::wstring::npos) continue;
        state.entries.push_back(ParseLine(line, equals));
    }

    state.loaded = true;
    // The three global values are always in the list afterwards, as 0 or 1.
    auto global = [&state](const wchar_t* valueName) {
        const std::wstring name = ComposeEntryName(ROOT_NONE, GLOBAL_KEY, valueName);
        const bool on = EntryDword(state, name, 1) != 0;
        SetEntry(state, name, on ? L"1" : L"0", IniValueKind::Plain);
        return on;
    };
    global(L"AppData");  // only kept in the file: nothing here reads it
    state.integration = global(L"Integration");
    state.saveSettings = global(L"SaveSettings");
}

// A change the store is asked to make, as the run's log names it.
struct Change {
    const wchar_t* action;
    std::wstring detail;
};

// Where an operation goes: a setting of the product, which the settings
// file takes while one is in use and which lies below the product's key in
// the registry otherwise, or a registry key by its full path, which the file
// never takes.
struct Target {
    RegistryKey key;
    bool setting = false;
    HKEY root = nullptr;  // a setting's root and path in the file
    std::wstring keyPath;
};

Target Setting(HKEY root, const std::wstring& keyPath) { return {ProductKey(root, keyPath), true, root, keyPath}; }
Target InRegistry(const RegistryKey& key) { return {key}; }

// Sends an operation where the store keeps it: onFile(state, entry name)
// for a setting of the settings file, onRegistry() for the registry; where
// the file withholds the registry, neither runs and the answer is withheld.
// A change is logged here unless the registry takes it, which logs its own.
template <typename Result, typename OnFile, typename OnRegistry>
Result Dispatch(const Target& target, const std::wstring& valueName, Result withheld, OnFile onFile,
                OnRegistry onRegistry, const Change* change = nullptr) {
    StoreState& state = Store();
    if (!state.loadAttempted) LoadState(state);
    // What the file takes reaches the disk when the file is saved, and what
    // the registry is withheld from goes nowhere: the log says so as they
    // happen.
    if (state.loaded && target.setting) {
        const std::wstring name = ComposeEntryName(target.root, target.keyPath, valueName);
        if (change) LogLine(L"settings", change->action + (L" " + name) + change->detail + L" (settings file)");
        return onFile(state, name);
    }
    if (state.integration) return onRegistry();
    if (change) {
        LogLine(L"settings", change->action +
                                 (L" " + KeyText(target.key.root, target.key.path, ViewFlag(target.key.view))) + L" " +
                                 valueName + change->detail + L" (withheld: integration is off)");
    }
    return withheld;
}

std::wstring FileContent(const StoreState& state) {
    std::vector<const IniEntry*> sorted;
    for (const IniEntry& entry : state.entries) sorted.push_back(&entry);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const IniEntry* a, const IniEntry* b) { return a->name < b->name; });
    std::wstring content(1, L'\xFEFF');
    for (const IniEntry* entry : sorted) {
        content += entry->name;
        content += L'=';
        if (entry->kind == IniValueKind::Quoted) content += L'"';
        if (entry->kind == IniValueKind::Binary) content += L"bin:";
        content += entry->value;
        if (entry->kind == IniValueKind::Quoted) content += L'"';
        content += L"\r\n";
    }
    return content;
}

// Whether the file is one of its folder's own, marked read-only.
bool IsReadOnlyFile(const HeldFolder& folder, const std::wstring& name) {
    UniqueHandle file;
    BY_HANDLE_FILE_INFORMATION information;
    return folder.OpenOwnFileToRead(name, file) && GetFileInformationByHandle(file.Get(), &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// The new content replaces the old file only once it is whole, through
// the folder the file was read from, by its handle.
bool SaveState(const StoreState& state) {
    if (!state.loaded || !state.saveSettings || state.saveSuppressed) return false;
    const HeldFolder folder = ReopenFileFolder(state);
    if (!folder.Valid()) return false;
    const std::wstring name = GetName(state.iniPath);
    // A read-only file is not to be rewritten; not every system's rename
    // refuses to replace one.
    if (IsReadOnlyFile(folder, name)) return false;
    // Wide text in memory is UTF-16 little-endian, the file's encoding.
    const std::wstring content = FileContent(state);
    return WriteFileIn(folder, name, content.data(), content.size() * sizeof(wchar_t), Existing::Replaced).Succeeded();
}

// In the file the two key deletions are the same.
Outcome DeleteKeyEntries(const Target& target, Outcome (*registryDelete)(const RegistryKey&)) {
    // With an empty value name the entry name ends in a backslash, so a
    // sibling key that starts with the same letters is spared.
    const Change change{L"deleted key", L""};
    return Dispatch(
        target, L"", Outcome::NothingToDo(),
        [](StoreState& state, const std::wstring& prefix) {
            return ChangeEntries(state, prefix, true, [&] { RemoveEntries(state, prefix, true); });
        },
        [&] { return registryDelete(target.key); }, &change);
}

Outcome SetStringAt(const Target& target, const std::wstring& valueName, const std::wstring& text) {
    const Change change{L"set", L" = \"" + text + L"\""};
    return Dispatch(
        target, valueName, Outcome::NothingToDo(),
        [&](StoreState& state, const std::wstring& name) {
            return ChangeEntries(state, name, false, [&] { SetEntry(state, name, text, IniValueKind::Quoted); });
        },
        [&] { return RegistrySetString(target.key, valueName, text); }, &change);
}

Outcome SetDwordAt(const Target& target, const std::wstring& valueName, DWORD value) {
    const Change change{L"set", L" = " + IntToText(value)};
    return Dispatch(
        target, valueName, Outcome::NothingToDo(),
        [&](StoreState& state, const std::wstring& name) {
            return ChangeEntries(state, name, false,
                                 [&] { SetEntry(state, name, IntToText(value), IniValueKind::Plain); });
        },
        [&] { return RegistrySetDword(target.key, valueName, value); }, &change);
}

bool GetStringAt(const Target& target, const std::wstring& valueName, wchar_t* buffer, size_t capacity,
                 const std::wstring& defaultText) {
    // What is not found, or withheld, reads as the default.
    CopyBounded(buffer, defaultText.c_str(), capacity);
    return Dispatch(
        target, valueName, true,
        [&](StoreState& state, const std::wstring& name) {
            if (const IniEntry* entry = FindEntry(state, name)) CopyBounded(buffer, entry->value.c_str(), capacity);
            return true;
        },
        [&] { return RegistryGetString(target.key, valueName, buffer, capacity, defaultText); });
}

bool GetStringValueAt(const Target& target, const std::wstring& valueName, std::wstring& text,
                      const std::wstring& defaultText) {
    const size_t stored = Dispatch(
        target, valueName, size_t{0},
        [&](StoreState& state, const std::wstring& name) {
            const IniEntry* entry = FindEntry(state, name);
            return entry ? entry->value.size() + 1 : 0;
        },
        [&] { return size_t{RegistryGetValueSize(target.key, valueName) / sizeof(wchar_t)}; });
    std::vector<wchar_t> buffer(std::min(std::max(stored, defaultText.size()) + 1, STRING_VALUE_LIMIT), L'\0');
    const bool result = GetStringAt(target, valueName, buffer.data(), buffer.size(), defaultText);
    text = buffer.data();
    return result;
}

Outcome DeleteValueAt(const Target& target, const std::wstring& valueName) {
    const Change change{L"deleted", L""};
    return Dispatch(
        target, valueName, Outcome::NothingToDo(),
        [](StoreState& state, const std::wstring& name) {
            return ChangeEntries(state, name, false, [&] { RemoveEntries(state, name, false); });
        },
        [&] { return RegistryDeleteValue(target.key, valueName); }, &change);
}

}  // namespace

Outcome SetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text) {
    return SetStringAt(Setting(root, keyPath), valueName, text);
}

Outcome SetString(const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text) {
    return SetString(HKEY_CURRENT_USER, keyPath, valueName, text);
}

Outcome SetString(const RegistryKey& key, const std::wstring& valueName, const std::wstring& text) {
    return SetStringAt(InRegistry(key), valueName, text);
}

Outcome SetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD value) {
    return SetDwordAt(Setting(root, keyPath), valueName, value);
}

Outcome SetDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD value) {
    return SetDword(HKEY_CURRENT_USER, keyPath, valueName, value);
}

Outcome SetDword(const RegistryKey& key, const std::wstring& valueName, DWORD value) {
    return SetDwordAt(InRegistry(key), valueName, value);
}

bool GetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, wchar_t* buffer, size_t capacity,
               const std::wstring& defaultText) {
    return GetStringAt(Setting(root, keyPath), valueName, buffer, capacity, defaultText);
}

bool GetString(const RegistryKey& key, const std::wstring& valueName, wchar_t* buffer, size_t capacity,
               const std::wstring& defaultText) {
    return GetStringAt(InRegistry(key), valueName, buffer, capacity, defaultText);
}

bool GetStringValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text,
                    const std::wstring& defaultText) {
    return GetStringValueAt(Setting(root, keyPath), valueName, text, defaultText);
}

bool GetStringValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text,
                    const std::wstring& defaultText) {
    return GetStringValue(HKEY_CURRENT_USER, keyPath, valueName, text, defaultText);
}

bool GetStringValue(const RegistryKey& key, const std::wstring& valueName, std::wstring& text,
                    const std::wstring& defaultText) {
    return GetStringValueAt(InRegistry(key), valueName, text, defaultText);
}

DWORD GetDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD defaultValue) {
    const Target target = Setting(HKEY_CURRENT_USER, keyPath);
    return Dispatch(
        target, valueName, defaultValue,
        [&](StoreState& state, const std::wstring& name) { return EntryDword(state, name, defaultValue); },
        [&] { return RegistryGetDword(target.key, valueName, defaultValue); });
}

Outcome DeleteValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName) {
    return DeleteValueAt(Setting(root, keyPath), valueName);
}

Outcome DeleteValue(const std::wstring& keyPath, const std::wstring& valueName) {
    return DeleteValue(HKEY_CURRENT_USER, keyPath, valueName);
}

Outcome DeleteValue(const RegistryKey& key, const std::wstring& valueName) {
    return DeleteValueAt(InRegistry(key), valueName);
}

Outcome DeleteKey(HKEY root, const std::wstring& keyPath) {
    return DeleteKeyEntries(Setting(root, keyPath), RegistryDeleteKey);
}

Outcome DeleteKey(const RegistryKey& key) { return DeleteKeyEntries(InRegistry(key), RegistryDeleteKey); }

Outcome DeleteKeyTree(HKEY root, const std::wstring& keyPath) {
    return DeleteKeyEntries(Setting(root, keyPath), RegistryDeleteTree);
}

Outcome DeleteKeyTree(const RegistryKey& key) { return DeleteKeyEntries(InRegistry(key), RegistryDeleteTree); }

Outcome DeleteEmptyKey(const RegistryKey& key) {
    return Dispatch(
        InRegistry(key), L"", Outcome::NothingToDo(),
        [](StoreState&, const std::wstring&) { return Outcome::NothingToDo(); },
        [&] { return RegistryDeleteEmptyKey(key); });
}

bool KeyExists(const RegistryKey& key) {
    return Dispatch(
        InRegistry(key), L"", false, [](StoreState&, const std::wstring&) { return false; },
        [&] { return RegistryKeyExists(key); });
}

bool IsIntegrationEnabled() { return Store().integration; }

Outcome RecordIntegration() {
    // Through the store like every integration: withheld when it is.
    return SetDword(RegistryKey{HKEY_LOCAL_MACHINE, INTEGRATION_RECORD_KEY}, INTEGRATION_RECORD_VALUE, 1);
}

void FollowIntegrationRecord() {
    StoreState& state = Store();
    if (!state.loadAttempted) LoadState(state);
    if (state.integration ||
        RegistryGetDword({HKEY_LOCAL_MACHINE, INTEGRATION_RECORD_KEY}, INTEGRATION_RECORD_VALUE, 0) == 0) {
        return;
    }
    LogLine(L"settings", L"setup recorded that it wrote the integration: the registry is not withheld");
    state.integration = true;
}

bool GetDefaultAppDataFolder(std::wstring& path) {
    // Every run asks this before the setup dialog shows: the shell gives the
    // folder's path directly, faster than through an item identifier list.
    if (!GetSpecialFolder(path, CSIDL_APPDATA)) {
        path.clear();
        return false;
    }
    AddSeparator(path);
    path += PRODUCT_NAME;
    return FileExists(path);
}

std::wstring GetAppDataFolder() {
    const std::wstring valueName = L"AppData";
    const Target target = Setting(HKEY_CURRENT_USER, L"Paths");
    std::wstring path;
    Dispatch(
        target, valueName, false,
        [&](StoreState& state, const std::wstring& name) {
            const IniEntry* entry = FindEntry(state, name);
            if (entry && entry->kind != IniValueKind::Binary) path = entry->value;
            return true;
        },
        [&] { return RegistryGetStringValue(target.key, valueName, path); });
    if (!path.empty() && FileExists(path)) return path;
    if (GetDefaultAppDataFolder(path)) return path;
    path = GetModulePath();
    RemoveName(path);
    return path;
}

bool SaveSettingsFile() { return SaveState(Store()); }

void LoadSettingsFile() {
    StoreState& state = Store();
    if (!state.loadAttempted) LoadState(state);
}

void ReloadSettingsFile() {
    StoreState& state = Store();
    PendingChange before =
        PendingChange::OfState(L"the settings store as read before", [previous = state] { Store() = previous; });
    state = StoreState();
    LoadState(state);
    before.Made();
}

void CloseSettingsFileForRemoval(const std::wstring& installFolder) {
    StoreState& state = Store();
    if (!state.loaded || state.saveSuppressed) return;
    std::wstring folder = installFolder;
    AddSeparator(folder);
    // A file of the folder goes with the folder's files: written back, it
    // would keep the folder.
    const bool inFolder =
        state.iniPath.size() > folder.size() && SameName(state.iniPath.substr(0, folder.size()), folder);
    if (!inFolder && state.saveSettings) {
        const std::wstring globalPrefix = ComposeEntryName(ROOT_NONE, GLOBAL_KEY, L"");
        const bool onlyGlobals = std::all_of(state.entries.begin(), state.entries.end(), [&](const IniEntry& entry) {
            return entry.name.compare(0, globalPrefix.size(), globalPrefix) == 0;
        });
        if (onlyGlobals) {
            // Only from the folder it was read from, by its handle, and only
            // while it is a file of its own: not a link or a second name
            // put in its place since, which are someone else's to remove.
            const HeldFolder held = ReopenFileFolder(state);
            const std::wstring name = GetName(state.iniPath);
            UniqueHandle file;
            if (held.OpenOwnFileToRead(name, file)) {
                file.Reset();
                (void)RemoveEntry(held, name);
            }
        } else {
            SaveState(state);
        }
    }
    state.saveSuppressed = true;
}

void ResetSettingsStoreForTesting() { Store() = StoreState(); }
