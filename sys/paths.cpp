#include "sys/paths.h"

#include <windows.h>

#include "sys/strings.h"

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool HasDriveLetter(const std::wstring& path) { return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == L':'; }

bool IsFullPath(const std::wstring& path) {
    // Any path starting with two backslashes counts as full. A drive path needs its separator, so
    // "C:x", which is relative to that drive's current folder, does not.
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') return true;
    return HasDriveLetter(path) && path.size() >= 3 && IsPathSeparator(path[2]);
}

// The index just past the last separator, or past a drive's colon when there is none. "C:\dir\x"
// gives 7, "C:x" gives 2 and "x" gives 0.
size_t NamePosition(const std::wstring& path) {
    for (size_t i = path.size(); i > 0; --i) {
        if (IsPathSeparator(path[i - 1])) return i;
    }
    return HasDriveLetter(path) ? 2 : 0;
}

std::wstring GetName(const std::wstring& path) { return path.substr(NamePosition(path)); }

void SetName(std::wstring& path, const std::wstring& name) {
    path.resize(NamePosition(path));
    path += name;
}

std::wstring GetFolder(const std::wstring& path) { return path.substr(0, NamePosition(path)); }

void RemoveName(std::wstring& path) {
    size_t p = NamePosition(path);
    // A root keeps its separator: "C:\x" gives "C:\", "\x" gives "\".
    if ((p >= 2 && path[1] != L':') || p >= 4) --p;
    path.resize(p);
}

void AddSeparator(std::wstring& path) {
    // Only a backslash is added, and nothing to an empty path. A path ending in a slash still gets
    // a backslash after it.
    if (!path.empty() && path.back() != L'\\') path += L'\\';
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring result = folder;
    // A bare "C:" gets no separator, so joining it with "x" gives "C:x", relative to that drive's
    // current folder.
    if (!(result.size() == 2 && HasDriveLetter(result))) AddSeparator(result);
    result += name;
    return result;
}

bool IsPlainName(const std::wstring& name) {
    return name.size() < 0x7FFF && name.find_first_of(L"\\/:") == std::wstring::npos &&
           name.find_first_not_of(L". ") != std::wstring::npos;
}

wchar_t LastChar(const std::wstring& path) { return path.empty() ? L'\0' : path.back(); }

bool HasWildcards(const std::wstring& path) {
    size_t start = path.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0;
    return path.find_first_of(L"*?", start) != std::wstring::npos;
}

bool MakeLongPath(const std::wstring& path, std::wstring& longPath) {
    if (path.empty()) return false;
    // "\\?\" and "\\.\" paths already reach the system as written.
    if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) return false;
    if (IsFullPath(path)) {
        if (HasDriveLetter(path)) {
            longPath = L"\\\\?\\" + path;
            return true;
        }
        // Two backslashes alone name no server.
        if (path.size() <= 2) return false;
        // substr(1) drops one of the two leading backslashes, so "\\server\share" becomes
        // "\\?\UNC\server\share".
        longPath = L"\\\\?\\UNC" + path.substr(1);
        return true;
    }
    std::wstring current;
    if (!GetCurrentFolder(current)) return false;
    if (IsPathSeparator(path[0])) {
        if (current.empty()) return false;
        // A rooted path with no drive takes the current folder's first letter: with "D:\work"
        // current, "\x" becomes "\\?\D:\x".
        longPath = L"\\\\?\\" + current.substr(0, 1) + L":" + path;
        return true;
    }
    std::wstring relative = path;
    // Only one leading ".\" is dropped; other dot steps stay as written.
    if (relative.size() >= 2 && relative[0] == L'.' && IsPathSeparator(relative[1])) relative.erase(0, 2);
    AddSeparator(current);
    longPath = L"\\\\?\\" + current + relative;
    return true;
}

std::wstring WithoutLongPrefix(const std::wstring& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

// "\\?\C:\x" has start 4 and a root 7 long. "\\server\share\x" gives 15.
size_t RootLength(const std::wstring& path) {
    size_t start = 0;
    bool share = false;
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        start = 8;
        share = true;
    } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
        start = 4;
    } else if (path.compare(0, 2, L"\\\\") == 0) {
        start = 2;
        share = true;
    }
    if (!share) {
        const std::wstring rest = path.substr(start, 3);
        return rest.size() == 3 && HasDriveLetter(rest) && IsPathSeparator(rest[2]) ? start + 3 : 0;
    }
    // A server and a share, both named; "\\.\" and "\\?\" are no server.
    const size_t serverEnd = path.find_first_of(L"\\/", start);
    if (serverEnd == start || serverEnd == std::wstring::npos) return 0;
    const std::wstring server = path.substr(start, serverEnd - start);
    if (server == L"." || server == L"?") return 0;
    const size_t shareEnd = path.find_first_of(L"\\/", serverEnd + 1);
    // An empty share name, or nothing after the server's separator, gives no root. A share that
    // ends the path takes all of it, so "\\server\share" gives 14.
    if (shareEnd == serverEnd + 1 || serverEnd + 1 == path.size()) return 0;
    return shareEnd == std::wstring::npos ? path.size() : shareEnd + 1;
}

std::wstring FullPathOf(const std::wstring& path) {
    std::wstring full;
    CallForString(
        [&](wchar_t* buffer, DWORD capacity) { return GetFullPathNameW(path.c_str(), capacity, buffer, nullptr); },
        full);
    return full;
}

std::wstring GetModulePath() {
    std::wstring path;
    // A name that does not fit is cut to the buffer, without its terminator
    // on Windows XP, and the answer is the buffer's size.
    CallForString(
        [](wchar_t* buffer, DWORD capacity) {
            const DWORD length = GetModuleFileNameW(nullptr, buffer, capacity);
            // A length below the capacity is the whole name. Otherwise the lambda returns four
            // times the capacity, 1024 for the first 256-character buffer.
            return length < capacity ? length : 4 * capacity;
        },
        path, TextCount::WithoutTerminator, 256);
    return path;
}

// Only the module's file name is replaced, and its folder kept. An empty module path gives the
// name alone.
std::wstring PathBesideModule(const std::wstring& name) {
    std::wstring path = GetModulePath();
    SetName(path, name);
    return path;
}

bool GetCurrentFolder(std::wstring& path) {
    return CallForString([](wchar_t* buffer, DWORD capacity) { return GetCurrentDirectoryW(capacity, buffer); }, path);
}

bool SetCurrentFolder(const std::wstring& path) { return SetCurrentDirectoryW(path.c_str()) != FALSE; }
