#pragma once
// Shared by the robustness tests: a seeded generator, mutations of bytes and
// text, memory that faults on a read or write past its end, a record of the
// case being run for a crash or a hang, and sentinel files and keys that no
// case may change.
//
// Environment (all optional):
//   QEX_ROBUST_SEED   base seed of every stream (decimal); default fixed
//   QEX_ROBUST_SCALE  percentage of each stream's case count; default 100
//   QEX_ROBUST_CASE   run only the case of this number in every stream
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "regstate.h"
#include "support.h"

namespace robust {

// splitmix64: small, and its output is the same on every compiler, so a
// seed names one case for good.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
    bool OneIn(size_t n) { return Below(n) == 0; }
    // Lengths spread over every order of magnitude up to limit.
    size_t Length(size_t limit) {
        size_t top = 1;
        while (top < limit && !OneIn(3)) top *= 8;
        return Below(std::min(top, limit) + 1);
    }
    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }
    template <typename T>
    const T& Pick(const std::vector<T>& items) {
        return items[Below(items.size())];
    }

private:
    uint64_t state_;
};

inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != 0 ? std::strtoull(text, nullptr, 10) : fallback;
}

// --- the case being run, for a crash or a hang -----------------------------

struct CurrentCase {
    char name[160] = "(none)";
    std::atomic<uint64_t> serial{0};
};

inline CurrentCase& Current() {
    static CurrentCase current;
    return current;
}

// The case is named and the program ends at once: a debugger started for
// the crash would wait for somebody to close it.
inline LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "\nrobustness: exception %08lX at %p in case %s\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress, Current().name);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A case that runs longer than this is taken as a hang: the case is named
// and the program ends.
constexpr DWORD HANG_LIMIT_MS = 60000;

inline DWORD WINAPI Watchdog(void*) {
    uint64_t seen = ~0ull;
    DWORD since = GetTickCount();
    for (;;) {
        Sleep(500);
        const uint64_t serial = Current().serial.load();
        if (serial != seen) {
            seen = serial;
            since = GetTickCount();
        } else if (serial != 0 && GetTickCount() - since > HANG_LIMIT_MS) {
            std::fprintf(stderr, "\nrobustness: case %s did not end within %lu ms\n", Current().name,
                         static_cast<unsigned long>(HANG_LIMIT_MS));
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
}

inline void InstallGuards() {
    static const bool installed = [] {
        SetUnhandledExceptionFilter(ReportCrash);
        HANDLE thread = CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
        if (thread != nullptr) CloseHandle(thread);
        return true;
    }();
    (void)installed;
}

// --- verdicts ---------------------------------------------------------------

// What one case found wrong; empty when nothing.
class Verdict {
public:
    void Expect(bool condition, const std::string& what) {
        if (!condition && problem_.empty()) problem_ = what;
    }
    void Fail(const std::string& what) { Expect(false, what); }
    // A description of what went wrong, or empty.
    void Expect(const std::string& problem) { Expect(problem.empty(), problem); }
    const std::string& Problem() const { return problem_; }
    bool Ok() const { return problem_.empty(); }

private:
    std::string problem_;
};

// Runs count cases of one stream, each with its own generator seeded from
// the base seed, the stream's name and the case number, and reports the
// failing cases (the first few in full) with what reproduces them.
template <typename Body>
void RunStream(const char* stream, int count, Body body) {
    InstallGuards();
    const uint64_t base = EnvNumber("QEX_ROBUST_SEED", 20261213);
    const uint64_t scale = EnvNumber("QEX_ROBUST_SCALE", 100);
    const int64_t only = static_cast<int64_t>(EnvNumber("QEX_ROBUST_CASE", ~0ull));
    const int cases = std::max<int>(1, static_cast<int>(count * scale / 100));
    uint64_t streamId = 1469598103934665603ull;
    for (const char* c = stream; *c != 0; ++c)
        streamId = (streamId ^ static_cast<unsigned char>(*c)) * 1099511628211ull;

    int failures = 0, run = 0;
    const DWORD start = GetTickCount();
    for (int i = 0; i < cases; ++i) {
        if (only >= 0 && i != only) continue;
        std::snprintf(Current().name, sizeof Current().name, "%s #%d (QEX_ROBUST_SEED=%llu QEX_ROBUST_CASE=%d)", stream,
                      i, static_cast<unsigned long long>(base), i);
        ++Current().serial;
        Rng rng(base ^ streamId ^ (static_cast<uint64_t>(i) * 0xD1B54A32D192ED03ull));
        Verdict verdict;
        body(rng, verdict);
        ++run;
        if (verdict.Ok()) continue;
        if (++failures <= 10) ADD_FAILURE() << Current().name << ": " << verdict.Problem();
    }
    std::snprintf(Current().name, sizeof Current().name, "(between cases of %s)", stream);
    std::printf("robustness: %s: %d cases, %d failing, %lu ms\n", stream, run, failures,
                static_cast<unsigned long>(GetTickCount() - start));
    EXPECT_EQ(failures, 0) << stream << ": " << failures << " of " << run << " cases failed";
}

// --- mutations ----------------------------------------------------------------

// Bytes or UTF-16 units: a few random edits, with the tokens that matter to
// the reader as the dictionary.
template <typename Text>
void Mutate(Text& text, Rng& rng, const std::vector<Text>& dictionary, int edits) {
    using Unit = typename Text::value_type;
    static const unsigned SPECIAL[] = {0,   0xFF, 0xFE, '\r', '\n', '"', '\\', ' ',    '\t',   ',',
                                       ':', '*',  '=',  0x80, 0x81, '%', '.',  0xD800, 0xDC00, 0xFFFF};
    for (int e = 0; e < edits; ++e) {
        const size_t at = rng.Below(text.size() + 1);
        switch (rng.Below(9)) {
            case 0:
                if (!text.empty()) text[rng.Below(text.size())] ^= static_cast<Unit>(1u << rng.Below(sizeof(Unit) * 8));
                break;
            case 1:
                if (!text.empty()) text[rng.Below(text.size())] = static_cast<Unit>(rng.Pick(SPECIAL));
                break;
            case 2:
            case 3:
                if (!dictionary.empty()) text.insert(at, rng.Pick(dictionary));
                break;
            case 4: text.erase(at, rng.Length(text.size() - at)); break;
            case 5: {
                const Text piece = text.substr(at, rng.Length(std::min<size_t>(text.size() - at, 4096)));
                text.insert(rng.Below(text.size() + 1), piece);
                break;
            }
            case 6:
                text.insert(at, rng.Length(70000),
                            static_cast<Unit>(rng.OneIn(2) ? rng.Pick(SPECIAL) : 'a' + rng.Below(26)));
                break;
            case 7: text.resize(at); break;
            default: text.insert(at, 1, static_cast<Unit>(rng.Next())); break;
        }
    }
}

inline std::string Utf16Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The text in the system ANSI code page; false when a character has no form there.
inline bool ToAnsi(const std::wstring& text, std::string& bytes) {
    if (text.empty()) {
        bytes.clear();
        return true;
    }
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, &lossy);
    bytes.assign(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), &bytes[0], length,
                        nullptr, &lossy);
    return lossy == FALSE;
}

// --- memory that faults past its end ------------------------------------------

// count characters that end right before an inaccessible page, so that a
// read or write of the first character past them faults at once.
class GuardedChars {
public:
    explicit GuardedChars(size_t count) : count_(count) {
        const size_t bytes = count * sizeof(wchar_t);
        const size_t pages = (bytes + PAGE - 1) / PAGE + 1;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, pages * PAGE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr) return;
        DWORD old = 0;
        VirtualProtect(base_ + (pages - 1) * PAGE, PAGE, PAGE_NOACCESS, &old);
        chars_ = reinterpret_cast<wchar_t*>(base_ + (pages - 1) * PAGE - bytes);
    }
    ~GuardedChars() {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedChars(const GuardedChars&) = delete;
    GuardedChars& operator=(const GuardedChars&) = delete;
    wchar_t* Get() const { return chars_; }
    size_t Count() const { return count_; }

private:
    static constexpr size_t PAGE = 4096;
    char* base_ = nullptr;
    wchar_t* chars_ = nullptr;
    size_t count_;
};

// A text whose terminating NUL is the last character before the guard page.
class GuardedText : public GuardedChars {
public:
    explicit GuardedText(const std::wstring& text) : GuardedChars(text.size() + 1) {
        if (Get() != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, Get());
    }
};

// --- sentinels ------------------------------------------------------------------

inline std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.rfind(L'\\'));
}

inline std::wstring TempPath() {
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    std::wstring path(temp, length);
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// Every file and folder below the folder, with its attributes, size and
// time of the last write, one line each.
inline void ListTree(const std::wstring& folder, const std::wstring& relative,
                     std::map<std::wstring, std::string>& out) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> folders;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring key = relative.empty() ? name : relative + L"\\" + name;
        out[key] = "attributes " + std::to_string(found.dwFileAttributes) + " size " +
                   std::to_string(found.nFileSizeLow) + " written " +
                   std::to_string(found.ftLastWriteTime.dwLowDateTime);
        // A link is listed, never followed: its target is somewhere else.
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            folders.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& name : folders) {
        ListTree(folder + L"\\" + name, relative.empty() ? name : relative + L"\\" + name, out);
    }
}

// The names of the key's direct subkeys.
inline std::set<std::wstring> SubkeyNames(HKEY root, const std::wstring& path) {
    std::set<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.insert(std::wstring(name, length));
    }
    RegCloseKey(key);
    return names;
}

// How many subkeys the key has: one call, where listing their names takes
// one call each.
inline DWORD SubkeyCount(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
    DWORD count = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    return count;
}

inline std::string Upper(const std::wstring& text) {
    std::wstring upper = text;
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    return Narrow(upper);
}

// Folder trees and registry keys beside the places the program may change:
// next to the installation folder, at the root of the drive, in the
// temporary folder, in the user's and the machine's software keys and among
// the file classes. Changes() names whatever differs from how they were made
// and any new or missing top-level entry that is not among the allowed
// names (compared without case).
class Sentinel {
public:
    Sentinel() {
        const std::wstring program = ProgramFolder();
        folders_ = {L"C:\\QexSentinel", program.substr(0, program.rfind(L'\\')) + L"\\QexSentinel",
                    TempPath() + L"\\QexSentinel"};
        for (const std::wstring& folder : folders_) MakeTree(folder);
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            reg::WriteString(root, L"Software\\QexSentinel", L"", L"sentinel");
            reg::WriteString(root, L"Software\\QexSentinel", L"TempFolder", L"%TEMP%");
            reg::WriteDword(root, L"Software\\QexSentinel\\Setup\\.qex", L"Exist", 1);
        }
        reg::WriteString(HKEY_CLASSES_ROOT, L".qexsentinel", L"", L"QexSentinel.File");
        reg::WriteString(HKEY_CLASSES_ROOT, L".qexsentinel\\ShellNew", L"FileName", L"C:\\QexSentinel\\new.dat");
        reg::WriteString(HKEY_CLASSES_ROOT, L"QexSentinel.File\\shell\\open\\command", L"", L"sentinel \"%1\"");
        snapshot_ = TakeFiles();
        keys_ = TakeKeys();
        for (const Top& top : Tops()) {
            topNames_.push_back(SubkeyNames(top.root, top.path));
            topUpper_.emplace_back();
            for (const std::wstring& name : topNames_.back()) topUpper_.back().insert(Upper(name));
        }
        programFolder_ = ProgramFolderNames();
    }
    ~Sentinel() {
        for (const std::wstring& folder : folders_) DeleteTree(folder);
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) reg::Erase(root, L"Software\\QexSentinel");
        reg::Erase(HKEY_CLASSES_ROOT, L".qexsentinel");
        reg::Erase(HKEY_CLASSES_ROOT, L"QexSentinel.File");
    }
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;

    // allowed: top-level names (file classes, software keys, files of the
    // program's folder) that the code under test may add or remove.
    std::string Changes(const std::set<std::string>& allowed = {}) const {
        const auto now = TakeFiles();
        for (const auto& item : snapshot_) {
            const auto found = now.find(item.first);
            if (found == now.end()) return "sentinel " + Narrow(item.first) + " is gone";
            if (found->second != item.second) return "sentinel " + Narrow(item.first) + " was changed";
        }
        for (const auto& item : now) {
            if (snapshot_.count(item.first) == 0) return "new entry " + Narrow(item.first) + " among the sentinels";
        }
        const std::set<std::wstring> keyChanges = RegistryChanges(keys_, TakeKeys());
        if (!keyChanges.empty()) return "sentinel key changed: " + Narrow(*keyChanges.begin());
        for (size_t i = 0; i < Tops().size(); ++i) {
            const Top& top = Tops()[i];
            // The count tells whether anything but the allowed names came or
            // went; only then are the names listed, to say which.
            int64_t expected = topNames_[i].size();
            for (const std::string& name : allowed) {
                const bool before = topUpper_[i].count(name) != 0;
                const bool now = reg::Exists(top.root, JoinKey(top.path, name));
                expected += static_cast<int>(now) - static_cast<int>(before);
            }
            if (SubkeyCount(top.root, top.path) == expected) continue;
            const std::string difference = Difference(topNames_[i], SubkeyNames(top.root, top.path), allowed);
            return "key " + Narrow(top.path) + "\\" + (difference.empty() ? "changed its subkeys" : difference);
        }
        const std::string difference = Difference(programFolder_, ProgramFolderNames(), allowed);
        return difference.empty() ? "" : "program folder: " + difference;
    }

private:
    struct Top {
        HKEY root;
        const wchar_t* path;
    };
    static const std::vector<Top>& Tops() {
        static const std::vector<Top> tops = {
            {HKEY_CLASSES_ROOT, L""},
            {HKEY_CURRENT_USER, L"Software"},
            {HKEY_LOCAL_MACHINE, L"Software"},
            {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths"}};
        return tops;
    }

    static std::wstring JoinKey(const std::wstring& path, const std::string& name) {
        const std::wstring wide(name.begin(), name.end());
        return path.empty() ? wide : path + L"\\" + wide;
    }

    static std::string Difference(const std::set<std::wstring>& before, const std::set<std::wstring>& after,
                                  const std::set<std::string>& allowed) {
        for (const std::wstring& name : before) {
            if (after.count(name) == 0 && allowed.count(Upper(name)) == 0) return Narrow(name) + " is gone";
        }
        for (const std::wstring& name : after) {
            if (before.count(name) == 0 && allowed.count(Upper(name)) == 0) return Narrow(name) + " is new";
        }
        return "";
    }

    static void MakeTree(const std::wstring& folder) {
        DeleteTree(folder);
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\Zelvox").c_str(), nullptr);
        CreateDirectoryW((folder + L"\\Zelvox\\Docs").c_str(), nullptr);
        for (const wchar_t* name : {L"Zelvox.exe", L"uninstall.exe", L"Uninstall.lst", L"Zelvox.ini", L"uninstall.lng",
                                    L"qexnew.dat", L"Zelvox\\Zelvox.exe", L"Zelvox\\Docs\\readme.txt"}) {
            WriteBytes(folder + L"\\" + name, "sentinel " + Narrow(name));
        }
        const std::wstring readOnly = folder + L"\\read-only.txt";
        WriteBytes(readOnly, "sentinel read-only");
        SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    }

    std::map<std::wstring, std::string> TakeFiles() const {
        std::map<std::wstring, std::string> items;
        for (const std::wstring& folder : folders_) {
            std::map<std::wstring, std::string> tree;
            ListTree(folder, L"", tree);
            items[folder] = tree.empty() ? "missing" : "present";
            for (const auto& item : tree) items[folder + L"\\" + item.first] = item.second;
        }
        return items;
    }

    static RegistryState TakeKeys() {
        RegistryState keys;
        for (const wchar_t* key : {L"HKCU\\Software\\QexSentinel", L"HKLM\\Software\\QexSentinel",
                                   L"HKCR\\.qexsentinel", L"HKCR\\QexSentinel.File"}) {
            ReadKeyTree(key, keys);
        }
        return keys;
    }

    static std::set<std::wstring> ProgramFolderNames() {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((ProgramFolder() + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            names.insert(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

    std::vector<std::wstring> folders_;
    std::map<std::wstring, std::string> snapshot_;
    RegistryState keys_;
    std::vector<std::set<std::wstring>> topNames_;
    std::vector<std::set<std::string>> topUpper_;
    std::set<std::wstring> programFolder_;
};

}  // namespace robust
