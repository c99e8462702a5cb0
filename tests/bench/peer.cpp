// Silent setup and removal against an installer and uninstaller built with
// NSIS that do the same registry and file work.
//
//   peer.exe record FOLDER NSH CHECKS
//     Runs "uninstall.exe -setup -s" in the installation FOLDER and records
//     what it changed in the registry (HKLM\Software, HKCU\Software) and in
//     the folders setup writes to (the installation, the Start menus, the
//     desktops, the user's application data). Writes NSH, the NSIS script's
//     two macros (PEER_INSTALL: the same keys, values, links, templates and
//     folders; PEER_UNINSTALL: that undone, and every entry of the folder's
//     Uninstall.lst deleted), and CHECKS, the same record for the timed
//     runs. Then undoes it all with "uninstall.exe /S".
//   peer.exe time RUNS ROOT CHECKS INSTALLER
//     For each run (and one more first that warms the caches), with the
//     installations ROOT\<run>\ours\Zelvox and ROOT\<run>\peer\Zelvox laid
//     out alike: our setup, our removal, INSTALLER "/S /D=<peer folder>"
//     and its uninstaller "<peer folder>\Uninst.exe /S _?=<peer folder>",
//     each timed from its start to its end and checked afterwards against
//     the record, so that neither side can gain by leaving work undone.
//     Prints "OURS_SETUP PEER_SETUP OURS_REMOVAL PEER_REMOVAL complete".
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "timing.h"

namespace {

// Stands for the installation folder in the record: each run has its own.
const std::wstring FOLDER_TOKEN = L"$INSTDIR";

// A registry value as its type and raw bytes; both must be equal for two values to match, which is
// how Record finds the values setup wrote or changed.
struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool operator==(const Value& other) const { return type == other.type && data == other.data; }
    bool operator!=(const Value& other) const { return !(*this == other); }
};
// "HKLM\Software\...\key" -> value name -> value; a key without values has an empty map.
using Registry = std::map<std::wstring, std::map<std::wstring, Value>>;

struct Root {
    const wchar_t* name;
    HKEY key;
};
// Only these two hives are read, and RootKey maps only their prefixes; WriteLine treats any root
// that is not HKLM as HKCU.
const Root ROOTS[] = {{L"HKLM", HKEY_LOCAL_MACHINE}, {L"HKCU", HKEY_CURRENT_USER}};

// Walks the key's subtree depth first and records every key it opens, even one without values,
// since operator[] creates its empty map; a key that cannot be opened is skipped along with its
// subtree.
void ReadTree(HKEY root, const std::wstring& rootName, const std::wstring& path, Registry& registry) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    auto& values = registry[rootName + L"\\" + path];
    std::vector<wchar_t> name(16384);
    // 16384 characters is the registry's longest value name; data is enumerated into a 1 MB
    // buffer.
    std::vector<BYTE> data(1 << 20);
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS) {
            break;
        }
        values[std::wstring(name.data(), nameLength)] = {type,
                                                         std::vector<BYTE>(data.begin(), data.begin() + dataSize)};
    }
    // Child names are collected before the handle is closed, so only one key is open while the
    // recursion runs.
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.emplace_back(name.data(), nameLength);
    }
    RegCloseKey(key);
    for (const std::wstring& child : children) ReadTree(root, rootName, path + L"\\" + child, registry);
}

Registry ReadRegistry() {
    Registry registry;
    for (const Root& root : ROOTS) ReadTree(root.key, root.name, L"Software", registry);
    // Wine's own bookkeeping, which changes with any program run.
    for (auto it = registry.begin(); it != registry.end();) {
        // rfind with position 0 is a prefix test: the Wine tree under HKCU is dropped whole, and
        // MUICache keys are dropped wherever they appear.
        const bool noise =
            it->first.rfind(L"HKCU\\Software\\Wine", 0) == 0 || it->first.find(L"MUICache") != std::wstring::npos;
        it = noise ? registry.erase(it) : std::next(it);
    }
    return registry;
}

// Splits a recorded key into its root handle and path; e.g. "HKLM\Software\X" gives
// HKEY_LOCAL_MACHINE and "Software\X". An unknown prefix gives nullptr and leaves path untouched.
HKEY RootKey(const std::wstring& key, std::wstring& path) {
    for (const Root& root : ROOTS) {
        const std::wstring prefix = std::wstring(root.name) + L"\\";
        if (key.rfind(prefix, 0) == 0) {
            path = key.substr(prefix.size());
            return root.key;
        }
    }
    return nullptr;
}

bool KeyExists(const std::wstring& key) {
    std::wstring path;
    HKEY root = RootKey(key, path);
    HKEY opened = nullptr;
    if (root == nullptr || RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

bool ReadValue(const std::wstring& key, const std::wstring& name, Value& value) {
    std::wstring path;
    HKEY root = RootKey(key, path);
    DWORD size = 0;
    // RRF_NOEXPAND keeps REG_EXPAND_SZ text unexpanded, so it compares with the raw bytes recorded
    // by ReadTree.
    if (root == nullptr || RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                                        nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    value.data.resize(size);
    // The first call only asked for the size; the second fills the buffer, and the comma
    // expression trims it to the size that call actually wrote.
    return RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type, value.data.data(),
                        &size) == ERROR_SUCCESS &&
           (value.data.resize(size), true);
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    // The search resumes after the inserted text, so a replacement that contains from cannot loop;
    // an empty from changes nothing.
    for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::wstring::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

std::wstring TextOf(const Value& value) {
    // Terminating NULs stay in the text, and an odd trailing byte is dropped.
    return std::wstring(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
}

// The installation folder in a value's text, as the token or back.
Value Substituted(Value value, const std::wstring& from, const std::wstring& to) {
    // Binary and number values pass through unchanged; only the three text types can hold the
    // folder.
    if (!IsText(value.type)) return value;
    std::wstring text = TextOf(value);
    ReplaceAll(text, from, to);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
    value.data.assign(bytes, bytes + text.size() * sizeof(wchar_t));
    return value;
}

// Files and folders below the places setup writes to; folders end in "\".
std::set<std::wstring> ReadFiles(const std::vector<std::wstring>& places) {
    // Uses a stack of folders rather than recursion; a place that cannot be listed, such as one
    // that does not exist yet, is skipped.
    std::set<std::wstring> files;
    std::vector<std::wstring> pending(places.begin(), places.end());
    while (!pending.empty()) {
        const std::wstring folder = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                // The trailing backslash marks folders, and the set's order then puts each folder
                // just before its contents, since "X\" sorts before "X\a"; Record relies on this
                // order to undo deepest first.
                files.insert(path + L"\\");
                pending.push_back(path);
            } else {
                files.insert(path);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return files;
}

std::vector<std::wstring> Places(const std::wstring& folder) {
    std::vector<std::wstring> places = {folder};
    for (int csidl : {CSIDL_COMMON_STARTMENU, CSIDL_STARTMENU, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY,
                      CSIDL_APPDATA}) {
        wchar_t path[MAX_PATH];
        // Folders the shell cannot resolve are left out, and the installation folder is always
        // first.
        if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK) places.emplace_back(path);
    }
    return places;
}

// A string as NSIS reads it between double quotes.
std::wstring Quoted(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        if (c == L'"') {
            quoted += L"$\\\"";
        } else if (c == L'\r') {
            quoted += L"$\\r";
        } else if (c == L'\n') {
            quoted += L"$\\n";
        } else if (c == L'\t') {
            quoted += L"$\\t";
        } else if (c == L'$') {
            quoted += L"$$";
        } else {
            quoted += c;
        }
    }
    return quoted + L"\"";
}

// The same with the installation folder as NSIS's $INSTDIR.
std::wstring InFolder(std::wstring text, const std::wstring& folder) {
    // The folder is swapped for \x01 before quoting so that the $ of the token is not doubled by
    // Quoted; e.g. with folder C:\Z, C:\Z\a.exe becomes "$INSTDIR\a.exe".
    ReplaceAll(text, folder, L"\x01");
    text = Quoted(text);
    ReplaceAll(text, L"\x01", FOLDER_TOKEN);
    return text;
}

std::wstring Hex(const std::vector<BYTE>& data) {
    std::wstring hex;
    for (BYTE b : data) {
        wchar_t two[3];
        swprintf(two, 3, L"%02X", b);
        hex += two;
    }
    // "-" stands for no bytes, so a field of the checks file is never empty; Bytes turns "-" back
    // into nothing.
    return hex.empty() ? L"-" : hex;
}

std::vector<BYTE> Bytes(const std::wstring& hex) {
    std::vector<BYTE> data;
    // Reads two hex digits at a time; an odd last digit is ignored.
    for (size_t i = 0; hex != L"-" && i + 1 < hex.size(); i += 2) {
        data.push_back(static_cast<BYTE>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return data;
}

// The NSIS line that gives a key's value the value recorded.
std::wstring WriteLine(const std::wstring& key, const std::wstring& name, const Value& value,
                       const std::wstring& folder) {
    std::wstring path;
    const HKEY root = RootKey(key, path);
    const std::wstring place =
        std::wstring(root == HKEY_LOCAL_MACHINE ? L"HKLM " : L"HKCU ") + Quoted(path) + L" " + Quoted(name) + L" ";
    // String values are written without their terminating NULs, which the registry data includes.
    std::wstring text = TextOf(value);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    switch (value.type) {
        case REG_SZ: return L"WriteRegStr " + place + InFolder(text, folder);
        case REG_EXPAND_SZ: return L"WriteRegExpandStr " + place + InFolder(text, folder);
        case REG_DWORD: {
            DWORD number = 0;
            // Copies at most four bytes, so a shorter value leaves the upper bytes zero.
            memcpy(&number, value.data.data(), std::min<size_t>(4, value.data.size()));
            return L"WriteRegDWORD " + place + std::to_wstring(number);
        }
        case REG_MULTI_SZ: {
            // Regedit's form: the UTF-16 bytes as comma-separated hex.
            std::wstring hex;
            for (BYTE b : value.data) {
                wchar_t two[4];
                swprintf(two, 4, L"%02x,", b);
                hex += two;
            }
            // Removes the comma left after the last byte.
            if (!hex.empty()) hex.pop_back();
            return L"WriteRegMultiStr /REGEDIT5 " + place + L"\"" + hex + L"\"";
        }
        // Every other type, such as REG_BINARY or REG_QWORD, is written as WriteRegBin with
        // uppercase hex, or as "" when there are no bytes.
        default: return L"WriteRegBin " + place + (value.data.empty() ? L"\"\"" : Hex(value.data));
    }
}

// Everything before the last backslash; Record uses it to tell whether a new key's parent existed
// before setup.
std::wstring Parent(const std::wstring& key) { return key.substr(0, key.find_last_of(L'\\')); }

struct Link {
    std::wstring target, arguments, folder, icon, description;
    int iconIndex = 0;
};

// Needs COM on the thread, which Record initializes. SLGP_RAWPATH keeps environment variables in
// the target unexpanded, and both interfaces are released whether or not the load succeeded.
bool ReadLink(const std::wstring& path, Link& link) {
    IShellLinkW* shellLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shellLink)))) {
        return false;
    }
    IPersistFile* file = nullptr;
    bool read = SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
                SUCCEEDED(file->Load(path.c_str(), STGM_READ));
    wchar_t text[INFOTIPSIZE] = {};
    if (read) {
        shellLink->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        link.target = text;
        shellLink->GetArguments(text, INFOTIPSIZE);
        link.arguments = text;
        shellLink->GetWorkingDirectory(text, MAX_PATH);
        link.folder = text;
        shellLink->GetIconLocation(text, MAX_PATH, &link.iconIndex);
        link.icon = text;
        shellLink->GetDescription(text, INFOTIPSIZE);
        link.description = text;
    }
    if (file != nullptr) file->Release();
    shellLink->Release();
    return read;
}

// makensis runs on the host: the drive that Wine maps to its root.
std::wstring UnixPath(std::wstring path) {
    // E.g. Z:\tmp\peer.nsh.0 becomes /tmp/peer.nsh.0; other drives keep their letter and only get
    // forward slashes.
    if (path.size() > 2 && (path[0] == L'Z' || path[0] == L'z') && path[1] == L':') path.erase(0, 2);
    for (wchar_t& c : path) {
        if (c == L'\\') c = L'/';
    }
    return path;
}

// The files are opened with ccs=UTF-8, so the wide text is written out as UTF-8.
void Put(FILE* out, const std::wstring& line) { std::fputws((line + L"\n").c_str(), out); }

// Snapshots the registry and the files, runs our setup silently, and snapshots them again. The
// differences become the NSIS macros and the checks file, which Time reads back; the checks file
// has tab-separated lines of kind K (key), V (value) or F (file or folder).
int Record(const std::wstring& folder, const std::wstring& nshPath, const std::wstring& checksPath) {
    CoInitialize(nullptr);
    const std::vector<std::wstring> places = Places(folder);
    const Registry before = ReadRegistry();
    const std::set<std::wstring> filesBefore = ReadFiles(places);
    // A negative time means the setup could not be run, and nothing is written.
    if (TimeRun(L"\"" + folder + L"\\uninstall.exe\" -setup -s", folder) < 0) return 1;
    const Registry after = ReadRegistry();
    const std::set<std::wstring> filesAfter = ReadFiles(places);

    FILE* nsh = _wfopen(nshPath.c_str(), L"w, ccs=UTF-8");
    FILE* checks = _wfopen(checksPath.c_str(), L"w, ccs=UTF-8");
    if (nsh == nullptr || checks == nullptr) return 1;
    std::vector<std::wstring> install, uninstall;
    // Keys setup made: gone with their trees once undone, from the topmost.
    for (const auto& [key, values] : after) {
        // Only keys setup created; keys that existed before are covered by their values below.
        if (before.count(key) != 0) continue;
        Put(checks, L"K\t" + key);
        // DeleteRegKey only for the topmost new key, whose parent existed before setup; deleting
        // it also removes every new key below it.
        if (before.count(Parent(key)) != 0) {
            std::wstring path;
            const HKEY root = RootKey(key, path);
            uninstall.push_back(std::wstring(L"DeleteRegKey ") + (root == HKEY_LOCAL_MACHINE ? L"HKLM " : L"HKCU ") +
                                Quoted(path));
        }
        // A key without values or keys below is made as NSIS can: with an
        // empty value that goes again. One with keys below comes with them.
        const auto below = after.lower_bound(key + L"\\");
        const bool hasKeysBelow = below != after.end() && below->first.rfind(key + L"\\", 0) == 0;
        if (values.empty() && !hasKeysBelow) {
            std::wstring path;
            const HKEY root = RootKey(key, path);
            const std::wstring place = std::wstring(root == HKEY_LOCAL_MACHINE ? L"HKLM " : L"HKCU ") + Quoted(path);
            install.push_back(L"WriteRegStr " + place + L" \"PeerKey\" \"\"");
            install.push_back(L"DeleteRegValue " + place + L" \"PeerKey\"");
        }
    }
    // Adds the install line that writes the new value or deletes the removed one. The uninstall
    // line restores the old value only when the key existed before, since a new key goes with its
    // DeleteRegKey.
    const auto recordValue = [&](const std::wstring& key, const std::wstring& name, const Value* was, const Value* is) {
        std::wstring path;
        const HKEY root = RootKey(key, path);
        const std::wstring place =
            std::wstring(root == HKEY_LOCAL_MACHINE ? L"HKLM " : L"HKCU ") + Quoted(path) + L" " + Quoted(name);
        install.push_back(is != nullptr ? WriteLine(key, name, *is, folder) : L"DeleteRegValue " + place);
        if (before.count(key) != 0) {
            uninstall.push_back(was != nullptr ? WriteLine(key, name, *was, folder) : L"DeleteRegValue " + place);
        }
        // A side of the check is its type and hex data with the folder replaced by the token, so
        // the record fits every run's folder; a missing side is none and -.
        const auto field = [&](const Value* value) {
            return value == nullptr
                       ? std::wstring(L"none\t-")
                       : std::to_wstring(value->type) + L"\t" + Hex(Substituted(*value, folder, FOLDER_TOKEN).data);
        };
        const BYTE* nameBytes = reinterpret_cast<const BYTE*>(name.data());
        // The value name is stored as hex of its UTF-16 bytes, so a tab or any other character in
        // it cannot break the seven tab-separated fields.
        Put(checks, L"V\t" + key + L"\t" +
                        Hex(std::vector<BYTE>(nameBytes, nameBytes + name.size() * sizeof(wchar_t))) + L"\t" +
                        field(was) + L"\t" + field(is));
    };
    for (const auto& [key, values] : after) {
        const auto old = before.find(key);
        for (const auto& [name, value] : values) {
            const Value* was = nullptr;
            if (old != before.end() && old->second.count(name) != 0) was = &old->second.at(name);
            // Values that are new, or whose type or bytes changed.
            if (was == nullptr || *was != value) recordValue(key, name, was, &value);
        }
    }
    for (const auto& [key, values] : before) {
        const auto now = after.find(key);
        for (const auto& [name, value] : values) {
            // Values that setup removed from keys that still exist.
            if (now != after.end() && now->second.count(name) == 0) recordValue(key, name, &value, nullptr);
        }
        if (now == after.end())
            std::fwprintf(stderr, L"peer: setup deleted the key %ls, which is not recorded\n", key.c_str());
    }

    // Folders, then files: links made as links, other files as copies.
    std::vector<std::wstring> made;
    int copies = 0;
    for (const std::wstring& path : filesAfter) {
        if (filesBefore.count(path) != 0) continue;
        made.push_back(path);
        std::wstring checked = path;
        // The check stores the path with the token in place of the folder, so Matches can test it
        // against any run's folder.
        ReplaceAll(checked, folder, FOLDER_TOKEN);
        Put(checks, L"F\t" + checked);
        if (path.back() == L'\\') {
            install.push_back(L"CreateDirectory " + InFolder(path.substr(0, path.size() - 1), folder));
            continue;
        }
        Link link;
        if (path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".lnk") == 0 && ReadLink(path, link)) {
            // NSIS's CreateShortCut takes its working folder from the current output path, hence
            // SetOutPath first.
            if (!link.folder.empty()) install.push_back(L"SetOutPath " + InFolder(link.folder, folder));
            install.push_back(L"CreateShortCut " + InFolder(path, folder) + L" " + InFolder(link.target, folder) +
                              L" " + InFolder(link.arguments, folder) + L" " + InFolder(link.icon, folder) + L" " +
                              std::to_wstring(link.iconIndex) + L" SW_SHOWNORMAL \"\" " +
                              InFolder(link.description, folder));
            continue;
        }
        // The file's bytes, taken into the installer from a copy beside the script.
        const std::wstring copy = nshPath + L"." + std::to_wstring(copies++);
        if (!CopyFileW(path.c_str(), copy.c_str(), FALSE)) return 1;
        // substr(1) drops InFolder's opening quote, so the quote before /oname encloses the whole
        // option; e.g. File "/oname=$INSTDIR\a.dll" "/tmp/peer.nsh.0".
        install.push_back(L"File \"/oname=" + InFolder(path, folder).substr(1) + L" " + Quoted(UnixPath(copy)));
    }
    // Undone deepest first: files, then their folders.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        const bool isFolder = it->back() == L'\\';
        uninstall.push_back((isFolder ? L"RMDir " : L"Delete ") +
                            InFolder(isFolder ? it->substr(0, it->size() - 1) : *it, folder));
    }
    // The installation's list, as the removal takes it: files, then folders.
    FILE* list = _wfopen((folder + L"\\Uninstall.lst").c_str(), L"rb");
    if (list == nullptr) return 1;
    std::vector<std::wstring> listedFolders;
    char line[1024];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string entry = line;
        while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
        if (entry.empty()) continue;
        // Each byte of the entry becomes one wide character.
        const std::wstring name(entry.begin(), entry.end());
        const DWORD attributes = GetFileAttributesW((folder + L"\\" + name).c_str());
        // An entry is taken for a folder by what is on disk now, after setup.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // \x01 stands in for the folder and becomes $INSTDIR when the lines are written.
            listedFolders.push_back(L"RMDir " + Quoted(L"\x01\\" + name));
        } else {
            uninstall.push_back(L"Delete " + Quoted(L"\x01\\" + name));
        }
    }
    std::fclose(list);
    // Listed folders come after all listed files, and the list itself is deleted last.
    uninstall.insert(uninstall.end(), listedFolders.begin(), listedFolders.end());
    uninstall.push_back(L"Delete \"\x01\\Uninstall.lst\"");

    Put(nsh, L"!macro PEER_INSTALL");
    for (const std::wstring& line : install) Put(nsh, L"  " + line);
    Put(nsh, L"!macroend\n!macro PEER_UNINSTALL");
    for (std::wstring line : uninstall) {
        ReplaceAll(line, L"\x01", FOLDER_TOKEN);
        Put(nsh, L"  " + line);
    }
    Put(nsh, L"!macroend");
    std::fclose(nsh);
    std::fclose(checks);
    std::fwprintf(stderr, L"peer: recorded %zu lines of the installer and %zu of the uninstaller\n", install.size(),
                  uninstall.size());

    bool complete = true;
    // The exit code depends on the complete flag that Uninstall gives back.
    Uninstall(folder, complete);
    return complete ? 0 : 1;
}

// One line of the checks file: K uses key, F uses file, and V uses key, name and the two optional
// values.
struct Check {
    wchar_t kind;
    std::wstring key, name, file;
    bool hadValue = false, hasValue = false;
    Value was, is;
};

std::vector<std::wstring> Fields(const std::wstring& line) {
    std::vector<std::wstring> fields;
    size_t start = 0;
    // Empty fields are kept, and a line without tabs gives one field.
    for (size_t end; (end = line.find(L'\t', start)) != std::wstring::npos; start = end + 1) {
        fields.push_back(line.substr(start, end - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::vector<Check> ReadChecks(const std::wstring& path) {
    std::vector<Check> checks;
    FILE* file = _wfopen(path.c_str(), L"r, ccs=UTF-8");
    if (file == nullptr) return checks;
    wchar_t buffer[65536];
    // A line longer than the buffer arrives in pieces, and a piece whose kind or field count does
    // not fit is skipped.
    while (std::fgetws(buffer, 65536, file) != nullptr) {
        std::wstring line = buffer;
        while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
        const std::vector<std::wstring> f = Fields(line);
        Check check;
        // An empty line gives an empty first field, whose [0] is L'\0', so it falls through to the
        // skip.
        check.kind = f[0][0];
        if (check.kind == L'K' && f.size() == 2) {
            check.key = f[1];
        } else if (check.kind == L'F' && f.size() == 2) {
            check.file = f[1];
        } else if (check.kind == L'V' && f.size() == 7) {
            check.key = f[1];
            const std::vector<BYTE> name = Bytes(f[2]);
            check.name.assign(reinterpret_cast<const wchar_t*>(name.data()), name.size() / sizeof(wchar_t));
            check.hadValue = f[3] != L"none";
            if (check.hadValue) check.was = {static_cast<DWORD>(std::stoul(f[3])), Bytes(f[4])};
            check.hasValue = f[5] != L"none";
            if (check.hasValue) check.is = {static_cast<DWORD>(std::stoul(f[5])), Bytes(f[6])};
        } else {
            continue;
        }
        checks.push_back(check);
    }
    std::fclose(file);
    return checks;
}

// Whether the registry and the files are as setup leaves them (installed)
// or as they were before it; each difference is named on the error output.
bool Matches(const std::vector<Check>& checks, const std::wstring& folder, bool installed, const wchar_t* who) {
    bool matches = true;
    const auto differs = [&](const std::wstring& what) {
        std::fwprintf(stderr, L"silent: after %ls %ls: %ls\n", who, installed ? L"setup" : L"removal", what.c_str());
        matches = false;
    };
    for (const Check& check : checks) {
        // A recorded key must exist after setup and be gone after removal.
        if (check.kind == L'K' && KeyExists(check.key) != installed) differs(L"key " + check.key);
        if (check.kind == L'F') {
            std::wstring path = check.file;
            ReplaceAll(path, FOLDER_TOKEN, folder);
            const bool isFolder = path.back() == L'\\';
            if (isFolder) path.pop_back();
            // The uninstaller's own folder stays while it runs from there.
            if (Exists(path) != installed && !(isFolder && path == folder)) differs(L"file " + path);
        }
        if (check.kind != L'V') continue;
        const bool expected = installed ? check.hasValue : check.hadValue;
        // The token in the recorded bytes is replaced by this run's folder before comparing.
        const Value wanted = Substituted(installed ? check.is : check.was, FOLDER_TOKEN, folder);
        Value value;
        const bool present = ReadValue(check.key, check.name, value);
        // A value must be present exactly when the record expects it, and when present must equal
        // the record in both type and bytes.
        if (present != expected || (present && value != wanted)) differs(L"value " + check.key + L" " + check.name);
    }
    return matches;
}

int Time(int runs, const std::wstring& root, const std::wstring& checksPath, const std::wstring& installer) {
    const std::vector<Check> checks = ReadChecks(checksPath);
    if (checks.empty()) return 1;
    std::vector<double> oursSetup, peerSetup, oursRemoval, peerRemoval;
    bool complete = true;
    // Round 0 warms the caches; it is checked and reported, but its times are not counted.
    for (int run = 0; run <= runs; ++run) {
        const std::wstring base = root + L"\\" + std::to_wstring(run);
        const std::wstring ours = base + L"\\ours\\Zelvox", peer = base + L"\\peer\\Zelvox";
        const double t1 = TimeRun(L"\"" + ours + L"\\uninstall.exe\" -setup -s", ours);
        // Matches is called before the && so that every run's differences are printed even after
        // complete is already false.
        complete = Matches(checks, ours, true, L"our") && complete;
        const double t2 = Uninstall(ours, complete);
        complete = Matches(checks, ours, false, L"our") && complete;
        const double t3 = TimeRun(L"\"" + installer + L"\" /S /D=" + peer, base);
        complete = Matches(checks, peer, true, L"the peer's") && complete;
        const double t4 = TimeRun(L"\"" + peer + L"\\Uninst.exe\" /S _?=" + peer, base);
        // Each step is timed and then checked, in this order: our setup, our removal, the peer's
        // setup and the peer's removal.
        complete = Matches(checks, peer, false, L"the peer's") && complete;
        // Nothing of the installation left but the uninstaller, which ran from
        // there: a listed folder goes only once its files have gone.
        for (const std::wstring& left : ReadFiles({peer})) {
            if (left == peer + L"\\Uninst.exe") continue;
            std::fwprintf(stderr, L"silent: after the peer's removal: file %ls\n", left.c_str());
            complete = false;
        }
        std::fwprintf(stderr, L"peer: run %d: setup %.1f against %.1f ms, removal %.1f against %.1f ms\n", run, t1, t3,
                      t2, t4);
        if (run == 0) continue;
        oursSetup.push_back(t1);
        oursRemoval.push_back(t2);
        peerSetup.push_back(t3);
        peerRemoval.push_back(t4);
    }
    // The figure reported for each column is the median over the counted rounds.
    std::printf("%.1f %.1f %.1f %.1f %s\n", Median(oursSetup), Median(peerSetup), Median(oursRemoval),
                Median(peerRemoval), complete ? "complete" : "incomplete");
    return complete ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"record" && argc == 5) return Record(argv[2], argv[3], argv[4]);
    // A run count below 1, or one that is not a number, is raised to 1; any other usage returns 2.
    if (mode == L"time" && argc == 6) return Time(std::max(1, _wtoi(argv[2])), argv[3], argv[4], argv[5]);
    return 2;
}
