/*
 * Finds the build's programs through QEX_BIN_DIR, makes and removes scratch folders, reads and
 * writes whole files, starts programs and waits for them, and takes registry snapshots for
 * comparison. For the registry, ReadKeyTree fills a RegistryState map, using RootOf to split each
 * full key name. RegistryChanges then compares two such maps and uses DescribeValue for the value
 * text. StartProgram hands back a StartedProgram whose Wait gives the exit code; RunAndWait chains
 * the two. ScratchFolder deletes through DeleteTree, while LongNameCleanup removes its entries
 * itself by their extended-length names.
 */
#include "support.h"

#include <cstdio>
#include <vector>

#include "productversion.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"

// Empty when the variable is unset or does not fit; on overflow GetEnvironmentVariableW returns
// the size it needs rather than a length, hence the n >= 4096 test.
std::wstring BinDir() {
    wchar_t buffer[4096];
    DWORD n = GetEnvironmentVariableW(L"QEX_BIN_DIR", buffer, 4096);
    if (n == 0 || n >= 4096) return L"";
    return buffer;
}

std::wstring UninstallExePath() {
    std::wstring dir = BinDir();
    size_t cut = dir.find_last_of(L'\\');
    return dir.substr(0, cut) + L"\\uninstall.exe";
}

// The name gets the process id and a per-process counter, e.g. "qextest-4120-3" for the third
// folder made by process 4120, so test processes running side by side and successive folders get
// distinct paths. GetTempPathW's result ends in a backslash, so the name is appended directly.
ScratchFolder::ScratchFolder(const std::wstring& name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static unsigned counter = 0;
    path_ =
        std::wstring(temp) + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    // A folder left behind by an earlier process with the same id is removed first, so the new
    // folder starts empty.
    DeleteTree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { DeleteTree(path_); }

// Replaces any existing file and allows no sharing while writing; true only when every byte was
// written.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return false;
    DWORD written = 0;
    return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Names only, without the folder. A missing folder gives an empty set, and "." and ".." are left
// out.
std::set<std::wstring> FilesIn(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(find.Get(), &data));
    return names;
}

std::string ReadBytes(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    if (!file) return bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

std::vector<std::wstring> WideLines(const std::wstring& path) {
    const std::string bytes = ReadBytes(path);
    // The bytes are read as UTF-16, and an odd last byte is dropped by the division.
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    std::vector<std::wstring> lines;
    // Only text that ends in CRLF counts as a line, so "a\r\nb" gives just "a".
    for (size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

StartedProgram StartProgram(const std::wstring& commandLine, const std::wstring& currentFolder,
                            const std::wstring& program, DWORD creationFlags) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // The system may write into the command line it is given.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    StartedProgram started;
    // Under a heavy load Wine has been seen to fail a start now and then
    // (about once in thirty runs of the removal tests, with the program
    // never reached): a failed start is tried once more, and each failure
    // says why.
    for (int attempt = 0;; ++attempt) {
        // An empty program makes CreateProcessW take the program from the command line. An empty
        // folder passes null, so the child starts in this process's current folder. No handles are
        // inherited.
        if (CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr, FALSE,
                           creationFlags, nullptr, currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup,
                           &info)) {
            break;
        }
        const DWORD error = GetLastError();
        fprintf(stderr, "StartProgram: %s could not start: error %lu\n", Narrow(commandLine).c_str(), error);
        // After the second failure, started holds no process, and Wait reports that as -1.
        if (attempt == 1) return started;
        Sleep(1000);
        // The buffer is rebuilt because the failed attempt may have written into it.
        line.assign(commandLine.begin(), commandLine.end());
        line.push_back(L'\0');
    }
    // The thread handle closes on return; only the process handle is kept.
    UniqueHandle thread(info.hThread);
    started.process.Reset(info.hProcess);
    started.id = info.dwProcessId;
    return started;
}

// A wait that times out or fails ends the process with exit code 1 and returns 0xFFFFFFFF, so a
// program that is still running is not left behind.
DWORD StartedProgram::Wait(DWORD timeoutMs) {
    if (!process) return static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 1);
        return static_cast<DWORD>(-1);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    return code;
}

DWORD RunAndWait(const std::wstring& commandLine, DWORD timeoutMs, const std::wstring& currentFolder,
                 const std::wstring& program) {
    return StartProgram(commandLine, currentFolder, program).Wait(timeoutMs);
}

// Each non-ASCII character becomes '?', so L"é.txt" gives "?.txt".
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Loading as a data file runs none of uninstall.exe's code. When the file or the string is
// missing, the zeroed buffer gives an empty text.
std::wstring ProgramText(UINT id) {
    UniqueModule program(LoadLibraryExW(UninstallExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    wchar_t buffer[1024] = {};
    if (program) LoadStringW(program.Get(), id, buffer, 1024);
    return buffer;
}

// A one-digit minor is padded to two digits: major 7 with minor 1 gives "7.01", and minor 10 gives
// "7.10".
std::wstring ShownVersion() {
    const std::wstring minor = std::to_wstring(PRODUCT_VERSION_MINOR);
    return std::to_wstring(PRODUCT_VERSION_MAJOR) + (minor.size() < 2 ? L".0" : L".") + minor;
}

std::wstring FullVersion() { return ShownVersion() + L"." + std::to_wstring(PRODUCT_VERSION_PATCH); }

// Walks backwards, so entries added after their folders are removed before them; RemoveDirectoryW
// removes only empty folders. Entries already gone are skipped.
LongNameCleanup::~LongNameCleanup() {
    for (auto path = paths_.rbegin(); path != paths_.rend(); ++path) {
        const std::wstring longPath = L"\\\\?\\" + *path;
        DWORD attributes = GetFileAttributesW(longPath.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveDirectoryW(longPath.c_str());
        } else {
            DeleteFileW(longPath.c_str());
        }
    }
}

::testing::AssertionResult Succeeded(const Outcome& outcome) {
    if (outcome.Succeeded()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "refused with error " << outcome.Error();
}

void DeleteTree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        DeleteFolderTree(path);
        return;
    }
    // Clearing the attributes first lets a read-only file be deleted.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

// Any root other than HKCU and HKCR, "HKLM" included, maps to HKEY_LOCAL_MACHINE.
// "HKCU\Software\X" gives HKEY_CURRENT_USER with path "Software\X"; a bare "HKCU" gives an empty
// path, which is the root itself.
HKEY RootOf(const std::wstring& fullName, std::wstring& path) {
    size_t cut = fullName.find(L'\\');
    std::wstring root = fullName.substr(0, cut);
    path = cut == std::wstring::npos ? L"" : fullName.substr(cut + 1);
    if (root == L"HKCU") return HKEY_CURRENT_USER;
    return root == L"HKCR" ? HKEY_CLASSES_ROOT : HKEY_LOCAL_MACHINE;
}

void ReadKeyTree(const std::wstring& fullName, RegistryState& state, bool deep) {
    std::wstring path;
    HKEY root = RootOf(fullName, path);
    RegKey key;
    // REG_OPTION_OPEN_LINK opens a registry link itself, not its target. A key that cannot be
    // opened adds nothing to state.
    if (RegOpenKeyExW(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, key.Out()) != ERROR_SUCCESS) return;
    RegKeyState& entry = state[fullName];
    // A key recorded earlier by name only is replaced by the full read.
    entry = RegKeyState{};
    DWORD maxName = 0, maxData = 0;
    // The longest value name and the longest data size set the buffer sizes once for the whole
    // enumeration; the extra 2 leaves room for terminators.
    RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                     nullptr, nullptr);
    std::vector<wchar_t> name(maxName + 2);
    std::vector<BYTE> data(maxData + 2);
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        RegValue value;
        // Stops at the first error, normally ERROR_NO_MORE_ITEMS. On success, nameLength excludes
        // the terminator and dataLength is the count of bytes returned.
        if (RegEnumValueW(key.Get(), i, name.data(), &nameLength, nullptr, &value.type, data.data(), &dataLength) !=
            ERROR_SUCCESS) {
            break;
        }
        value.data.assign(data.begin(), data.begin() + dataLength);
        if (value.type == REG_LINK) entry.link = true;
        entry.values[std::wstring(name.data(), nameLength)] = value;
    }
    // A link's subkeys are not read, so a snapshot never reaches what a link points to.
    if (entry.link) return;
    std::vector<std::wstring> children;
    wchar_t child[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key.Get(), i, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.emplace_back(child, length);
    }
    // The handle is closed before recursing, so open handles do not pile up down a deep tree.
    key.Reset();
    for (const std::wstring& c : children) {
        if (deep) {
            ReadKeyTree(fullName + L"\\" + c, state);
        } else {
            // emplace keeps an entry that already exists; a new one has no values and has
            // listedOnly set.
            state.emplace(fullName + L"\\" + c, RegKeyState{{}, false, true});
        }
    }
}

RegistryState KeyValues(const std::wstring& fullName) {
    RegistryState state;
    ReadKeyTree(fullName, state, false);
    return state;
}

// Strings lose their trailing NULs. A REG_DWORD shows as a number only when it is exactly four
// bytes. Every other value becomes hex with its type number, e.g. REG_BINARY bytes 0A FF give
// "hex(3):0aff".
std::wstring DescribeValue(const RegValue& value) {
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return L"\"" + text + L"\"";
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        return L"dword:" + std::to_wstring(*reinterpret_cast<const DWORD*>(value.data.data()));
    }
    std::wstring hex = L"hex(" + std::to_wstring(value.type) + L"):";
    wchar_t byte[4];
    for (BYTE b : value.data) {
        swprintf(byte, 4, L"%02x", b);
        hex += byte;
    }
    return hex;
}

std::set<std::wstring> RegistryChanges(const RegistryState& before, const RegistryState& after) {
    std::set<std::wstring> changes;
    for (const auto& [key, state] : after) {
        auto old = before.find(key);
        if (old == before.end()) changes.insert(L"+" + key);
        // A key that was only listed has no values read, so comparing its values would report
        // differences that are not there.
        if (state.listedOnly || (old != before.end() && old->second.listedOnly)) continue;
        for (const auto& [name, value] : state.values) {
            const RegValue* previous = nullptr;
            if (old != before.end()) {
                auto found = old->second.values.find(name);
                if (found != old->second.values.end()) previous = &found->second;
            }
            if (previous == nullptr) {
                changes.insert(L"+" + key + L" [" + name + L"] = " + DescribeValue(value));
            } else if (*previous != value) {
                changes.insert(L"~" + key + L" [" + name + L"] = " + DescribeValue(value));
            }
        }
    }
    // A key present only in before gives just "-key", with no line for each of its values.
    for (const auto& [key, state] : before) {
        auto now = after.find(key);
        if (now == after.end()) {
            changes.insert(L"-" + key);
            continue;
        }
        if (state.listedOnly || now->second.listedOnly) continue;
        for (const auto& [name, value] : state.values) {
            if (now->second.values.count(name) == 0) changes.insert(L"-" + key + L" [" + name + L"]");
        }
    }
    return changes;
}
