#include "sys/filesys.h"

#include <share.h>

#include <string_view>
#include <vector>

#include "sys/handles.h"
#include "sys/paths.h"

namespace {

// The system drops a trailing dot or blank from every name of a path given
// in the ordinary form, so "a.\b" would reach "a\b" and "b." the file "b".
// Such paths go to the system in the extended-length form only. "." and ".."
// are no names but steps, which only the ordinary form takes.
bool NeedsExactForm(const std::wstring& path) {
    size_t end = path.size();
    while (end > 0) {
        size_t start = end;
        while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
        const std::wstring_view name(path.data() + start, end - start);
        if (!name.empty() && name != L"." && name != L".." && (name.back() == L'.' || name.back() == L' ')) {
            return true;
        }
        end = start > 0 ? start - 1 : 0;
    }
    return false;
}

// The plain call first and once more with the extended-length form when it
// fails; a path with a name ending in a dot or a blank takes the extended
// form at once.
template <typename Call>
auto WithLongPathRetry(const std::wstring& path, Call call, decltype(call(path)) failed) {
    std::wstring longPath;
    if (NeedsExactForm(path) && MakeLongPath(path, longPath)) return call(longPath);
    auto result = call(path);
    if (result != failed) return result;
    // Without a long form the plain call's error stands.
    const DWORD error = GetLastError();
    if (MakeLongPath(path, longPath)) return call(longPath);
    SetLastError(error);
    return result;
}

bool DeleteOneFile(const std::wstring& path) {
    if (RemoveFile(path)) return true;
    return ClearAttributes(path) && RemoveFile(path);
}

bool DeleteOneFolder(const std::wstring& path) {
    if (RemoveFolder(path)) return true;
    return ClearAttributes(path) && RemoveFolder(path);
}

// Lists a folder's entries other than "." and "..".
std::vector<WIN32_FIND_DATAW> ListFolder(const std::wstring& folder) {
    std::vector<WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW data;
    FindHandle search(WithLongPathRetry(
        JoinPath(folder, L"*"), [&data](const std::wstring& p) { return FindFirstFileW(p.c_str(), &data); },
        INVALID_HANDLE_VALUE));
    if (!search) return entries;
    do {
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) entries.push_back(data);
    } while (FindNextFileW(search.Get(), &data));
    return entries;
}

// A form of the path that names exactly that entry, also as the folder part
// of longer paths.
std::wstring ExactPath(const std::wstring& path) {
    std::wstring longPath;
    if (NeedsExactForm(path) && MakeLongPath(path, longPath)) return longPath;
    return path;
}

}  // namespace

int MakeDir(const std::wstring& path) {
    std::wstring longPath;
    const bool hasLongForm = MakeLongPath(path, longPath);
    DWORD error = ERROR_ALREADY_EXISTS;
    if (!NeedsExactForm(path) || !hasLongForm) {
        if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
        error = GetLastError();
    }
    if (hasLongForm && !FileExists(path)) {
        if (CreateDirectoryW(longPath.c_str(), nullptr)) return 0;
        error = GetLastError();
    }
    SetLastError(error);
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? 2 : 1;
}

bool CreateFolder(const std::wstring& path) { return MakeDir(path) == 0; }

DWORD GetAttributes(const std::wstring& path) {
    return WithLongPathRetry(path, [](const std::wstring& p) { return GetFileAttributesW(p.c_str()); },
                             INVALID_FILE_ATTRIBUTES);
}

bool FileExists(const std::wstring& path) { return GetAttributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectoryAttr(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReparsePointAttr(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool ClearAttributes(const std::wstring& path) {
    return WithLongPathRetry(path, [](const std::wstring& p) { return SetFileAttributesW(p.c_str(), 0) != FALSE; },
                             false);
}

bool RemoveFile(const std::wstring& path) {
    return WithLongPathRetry(path, [](const std::wstring& p) { return DeleteFileW(p.c_str()) != FALSE; }, false);
}

bool RemoveFolder(const std::wstring& path) {
    return WithLongPathRetry(path, [](const std::wstring& p) { return RemoveDirectoryW(p.c_str()) != FALSE; },
                             false);
}

Stream OpenStream(const std::wstring& path, const wchar_t* mode) {
    if (path.empty() || mode == nullptr || *mode == 0) return nullptr;
    FILE* stream = WithLongPathRetry(
        path, [mode](const std::wstring& p) { return _wfsopen(p.c_str(), mode, _SH_DENYNO); },
        static_cast<FILE*>(nullptr));
    return Stream(stream);
}

bool MakeUniqueName(std::wstring& prefix, const wchar_t* extension) {
    if (extension == nullptr) extension = L".qextemp";
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // Changes every 10 ms.
    const uint32_t n = static_cast<uint32_t>(ticks / 100000) % 50000;
    const std::wstring stem = prefix + std::to_wstring(GetCurrentProcessId()) + L".";
    for (uint32_t i = 0; i < 1000; ++i) {
        std::wstring candidate = stem + std::to_wstring(n + i) + extension;
        if (!FileExists(candidate)) {
            prefix = candidate;
            return true;
        }
    }
    return false;
}

void DeleteFolderTree(const std::wstring& path) {
    const DWORD attributes = GetAttributes(path);
    if (!IsDirectoryAttr(attributes) || IsReparsePointAttr(attributes)) return;

    // The shell's recursive delete follows junctions and links inside the
    // tree and empties their targets; this walk removes a reparse point as
    // the entry it is and never looks inside. A folder list instead of
    // recursion keeps any depth of tree off the stack.
    std::vector<std::wstring> pending{ExactPath(path)};
    std::vector<std::wstring> folders;
    while (!pending.empty()) {
        std::wstring folder = std::move(pending.back());
        pending.pop_back();
        for (const WIN32_FIND_DATAW& entry : ListFolder(folder)) {
            const std::wstring entryPath = ExactPath(JoinPath(folder, entry.cFileName));
            if (IsReparsePointAttr(entry.dwFileAttributes)) {
                if (IsDirectoryAttr(entry.dwFileAttributes)) {
                    RemoveFolder(entryPath);
                } else {
                    RemoveFile(entryPath);
                }
            } else if (IsDirectoryAttr(entry.dwFileAttributes)) {
                pending.push_back(entryPath);
            } else {
                DeleteOneFile(entryPath);
            }
        }
        folders.push_back(std::move(folder));
    }
    // Every folder was listed after its parent: removing them in reverse
    // order empties each folder before it is removed.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) DeleteOneFolder(*folder);
}
