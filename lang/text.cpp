/*
 * Resolves texts by numeric id or dialog key: the language file's table is searched first, then
 * the string resources of the language module, then those of the program. LoadLanguageModule sets
 * the program instance and the module that ResourceModule hands out, so it comes before any text
 * that falls through the table. LoadLanguageFile fills the table, settles the right-to-left state
 * from the file and the module, and applies it to the process. GetText keeps each resolved text in
 * a map until ReleaseLanguage frees the cache, the table and the module.
 */
#include "lang/text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "lang/langfile.h"
#include "settings/registry.h"
#include "sys/diskfile.h"
#include "sys/environment.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/paths.h"
#include "sys/strings.h"
#include "sys/version.h"

namespace {

// Translations may come from a separate language folder only when this
// holds a "1"; as shipped it does not.
constexpr char LANGUAGE_FOLDER_SWITCH[] = "LngFolder0";

// A string key name longer than this is cut to this many bytes before it is looked up.
constexpr size_t STRING_KEY_NAME_CHARS = 79;

// Every text that GetText hands out is read into a buffer of this many characters, terminator
// included.
constexpr int CACHE_TEXT_CAPACITY = 2048;

LanguageTable table;
UniqueModule languageModule;
HINSTANCE programInstance = nullptr;
// Set by the file's DIRECTION line, switched on by an "RTL" dialog in the language module, or set
// through SetRightToLeft.
bool rightToLeft = false;

// Every text handed out so far, made on the first GetText.
std::unique_ptr<std::map<UINT, std::wstring>> textCache;

}  // namespace

HMODULE ResourceModule() { return languageModule ? languageModule.Get() : programInstance; }
HINSTANCE ProgramInstance() { return programInstance; }

void LoadLanguageModule(HINSTANCE instance) {
    UnloadLanguageModule();
    std::wstring path;
    RedirectToLanguageFolder(PathBesideModule(L"qexlng.dll"), path);
    // Mapped for its resources only: none of the module's code ever runs.
    // Windows before 6.0 knows only the plain data-file mapping.
    const DWORD flag = WindowsVersion() >= WINDOWS_VISTA ? LOAD_LIBRARY_AS_IMAGE_RESOURCE : LOAD_LIBRARY_AS_DATAFILE;
    // By the exact name: beside a program in "Zelvox." the ordinary form
    // would map the module of "Zelvox".
    languageModule.Reset(WithLongPathRetry(
        path, [flag](const std::wstring& name) { return LoadLibraryExW(name.c_str(), nullptr, flag); },
        HMODULE{nullptr}));
    // The program instance is the last fallback for texts, and the resource module when no
    // language module could be mapped.
    programInstance = instance;
}

void UnloadLanguageModule() { languageModule.Reset(); }

bool FindInLanguageFolder(const std::wstring& path, std::wstring& candidate) {
    std::wstring folder;
    if (!RegistryGetStringValue(ProductKey(HKEY_CURRENT_USER, L"General"), L"LanguageFolder", folder)) return false;
    ExpandEnvironment(folder);
    const std::wstring found = JoinPath(folder, GetName(path));
    if (!FileExists(found)) return false;
    candidate = found;
    return true;
}

void RedirectToLanguageFolder(const std::wstring& path, std::wstring& result) {
    result = path;
    // The switch holds no '1', so the path always stays as it was given.
    if (std::strchr(LANGUAGE_FOLDER_SWITCH, '1') == nullptr) return;
    FindInLanguageFolder(path, result);
}

void LoadLanguageFile(const std::wstring& fileName) {
    std::wstring path;
    RedirectToLanguageFolder(fileName, path);
    ReadLanguageFile(path);
    DetectRightToLeftResource();
    ApplyProcessLayout();
}

void ReadLanguageFile(const std::wstring& path) {
    // The table is cleared first, so a file that cannot be opened leaves no entries behind from an
    // earlier file.
    table = LanguageTable();
    DiskFile file;
    // A name without a backslash, such as "uninstall.lng", is taken from the program's own folder.
    const std::wstring fullPath = path.find(L'\\') == std::wstring::npos ? PathBesideModule(path) : path;
    if (!file.Open(fullPath, OpenFlags::OthersMayWrite)) return;
    table = ParseLanguageFile(file);
    // An unstated direction keeps whatever right-to-left state was set before.
    if (table.direction != TextDirection::Unstated) rightToLeft = table.direction == TextDirection::RightToLeft;
}

void ReleaseLanguageTable() { table = LanguageTable(); }

const LanguageTable& CurrentLanguageTable() { return table; }

bool HasLanguageEntries() { return !table.entries.empty(); }

bool FindLanguageText(const char* name, wchar_t* buffer, size_t capacity) {
    if (!HasLanguageEntries()) return false;
    // byName is sorted by the entries' names byte-wise, so lower_bound finds the first name not
    // below the key.
    const auto found = std::lower_bound(table.byName.begin(), table.byName.end(), name,
                                        [](size_t entry, const char* key) { return table.entries[entry].name < key; });
    // lower_bound can stop at a larger name, so an exact match is checked here.
    if (found == table.byName.end() || table.entries[*found].name != name) return false;
    CopyBounded(buffer, table.entries[*found].text.c_str(), capacity);
    return true;
}

bool FindStringKeyName(unsigned id, std::string& name) {
    if (!HasLanguageEntries()) return false;
    const char* key = StringKeyName(id);
    if (key == nullptr) return false;
    name.assign(key, std::min<size_t>(std::strlen(key), STRING_KEY_NAME_CHARS));
    return true;
}

bool GetLanguageString(unsigned id, wchar_t* buffer, size_t capacity) {
    std::string name;
    return FindStringKeyName(id, name) && FindLanguageText(name.c_str(), buffer, capacity);
}

bool GetDialogText(const wchar_t* dialog, const wchar_t* item, wchar_t* buffer, size_t capacity) {
    char key[DIALOG_KEY_CAPACITY];
    MakeDialogKey(dialog, item, key);
    return FindLanguageText(key, buffer, capacity);
}

wchar_t* LoadResourceText(UINT id, wchar_t* buffer, int capacity) {
    // Starting empty means that a text found nowhere comes back as "".
    buffer[0] = L'\0';
    if (GetLanguageString(id, buffer, static_cast<size_t>(capacity))) return buffer;
    // LoadStringW returns 0 when the id is absent, and then the program's own resources are tried.
    if (LoadStringW(ResourceModule(), id, buffer, capacity) == 0) {
        LoadStringW(programInstance, id, buffer, capacity);
    }
    return buffer;
}

const wchar_t* GetText(UINT id) {
    // The nodes of a std::map stay in place when others are added, so each returned pointer stays
    // valid.
    if (!textCache) textCache = std::make_unique<std::map<UINT, std::wstring>>();
    auto found = textCache->find(id);
    if (found == textCache->end()) {
        wchar_t buffer[CACHE_TEXT_CAPACITY];
        found = textCache->emplace(id, LoadResourceText(id, buffer, CACHE_TEXT_CAPACITY)).first;
    }
    return found->second.c_str();
}

void ReleaseLanguage() {
    textCache.reset();
    ReleaseLanguageTable();
    UnloadLanguageModule();
}

bool IsRightToLeft() { return rightToLeft; }
void SetRightToLeft(bool value) { rightToLeft = value; }

void DetectRightToLeftResource() {
    // This only ever turns right-to-left on, never off.
    if (FindResourceW(ResourceModule(), L"RTL", RT_DIALOG) != nullptr) rightToLeft = true;
}

void ApplyProcessLayout() {
    // The layout is only set to right-to-left, never set back.
    if (rightToLeft) SetProcessDefaultLayout(LAYOUT_RTL);
}
