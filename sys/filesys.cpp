#include "sys/filesys.h"

#include <share.h>

#include <string_view>
#include <vector>

#include "sys/log.h"
#include "sys/paths.h"
#include "sys/refusal.h"
#include "sys/strings.h"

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

namespace {

// Another spelling of the path from a call that fills a buffer with it
// (GetShortPathNameW, GetLongPathNameW), taken by the long-path policy;
// in the ordinary form unless the path was given in the extended one.
template <typename Call>
std::wstring PathFormOf(const std::wstring& path, Call call) {
    std::wstring form;
    const bool found = WithLongPathRetry(
        path,
        [&](const std::wstring& name) {
            return CallForString([&](wchar_t* buffer, DWORD capacity) { return call(name.c_str(), buffer, capacity); },
                                 form);
        },
        false);
    if (!found) return L"";
    return WithoutLongPrefix(path) == path ? WithoutLongPrefix(form) : form;
}

}  // namespace

std::wstring ShortPathOf(const std::wstring& path) { return PathFormOf(path, GetShortPathNameW); }

std::wstring LongPathOf(const std::wstring& path) { return PathFormOf(path, GetLongPathNameW); }

MakeDirOutcome MakeDir(const std::wstring& path) {
    std::wstring longPath;
    const bool hasLongForm = MakeLongPath(path, longPath);
    DWORD error = ERROR_ALREADY_EXISTS;
    bool made = false;
    if (!NeedsExactForm(path) || !hasLongForm) {
        made = CreateDirectoryW(path.c_str(), nullptr) != FALSE;
        error = GetLastError();
    }
    if (!made && hasLongForm && !FileExists(path)) {
        made = CreateDirectoryW(longPath.c_str(), nullptr) != FALSE;
        error = GetLastError();
    }
    if (made) {
        LogLine(L"file", L"created folder " + path);
        return MakeDirOutcome::Made;
    }
    LogLine(L"file", L"could not create folder " + path + L" - error " + IntToText(error));
    NoteRefusal(path, error);
    SetLastError(error);
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? MakeDirOutcome::NoParent
                                                                            : MakeDirOutcome::Failed;
}

bool CreateFolder(const std::wstring& path) { return MakeDir(path) == MakeDirOutcome::Made; }

DWORD GetAttributes(const std::wstring& path) {
    return WithLongPathRetry(
        path, [](const std::wstring& p) { return GetFileAttributesW(p.c_str()); }, INVALID_FILE_ATTRIBUTES);
}

bool FileExists(const std::wstring& path) { return GetAttributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectoryAttr(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReparsePointAttr(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool ClearAttributes(const std::wstring& path) {
    return WithLongPathRetry(
        path, [](const std::wstring& p) { return SetFileAttributesW(p.c_str(), 0) != FALSE; }, false);
}

bool RemoveFile(const std::wstring& path) {
    const bool removed = WithLongPathRetry(
        path, [](const std::wstring& p) { return DeleteFileW(p.c_str()) != FALSE; }, false);
    if (removed) {
        LogLine(L"file", L"deleted " + path);
        return true;
    }
    // A file that is not there leaves nothing undone.
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        LogLine(L"file", L"could not delete " + path + L" - error " + IntToText(error));
    }
    SetLastError(error);
    return false;
}

bool RemoveFolder(const std::wstring& path) {
    const bool removed = WithLongPathRetry(
        path, [](const std::wstring& p) { return RemoveDirectoryW(p.c_str()) != FALSE; }, false);
    if (removed) LogLine(L"file", L"deleted folder " + path);
    return removed;
}

bool CopyNewFile(const std::wstring& source, const std::wstring& target) {
    const bool copied = WithLongPathRetry(
        source, target,
        [](const std::wstring& from, const std::wstring& to) {
            return CopyFileW(from.c_str(), to.c_str(), TRUE) != FALSE;
        },
        false);
    if (copied) LogLine(L"file", L"copied " + source + L" to " + target);
    return copied;
}

bool ScheduleDeletionAtRestart(const std::wstring& path) {
    // Scheduled by the exact name: the ordinary form would drop a final dot
    // or blank and name a neighbour ("foo." would schedule "foo"), and stops
    // at MAX_PATH.
    std::wstring exact = path;
    const bool scheduled = ((!NeedsExactForm(path) && path.size() < MAX_PATH) || MakeLongPath(path, exact)) &&
                           MoveFileExW(exact.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    LogLine(L"file", (scheduled ? L"left for deletion at restart: " : L"could not schedule for restart: ") + path);
    return scheduled;
}

Stream OpenStream(const std::wstring& path, const wchar_t* mode) {
    if (path.empty() || mode == nullptr || *mode == 0) return nullptr;
    FILE* stream = WithLongPathRetry(
        path, [mode](const std::wstring& p) { return _wfsopen(p.c_str(), mode, _SH_DENYNO); },
        static_cast<FILE*>(nullptr));
    if (stream != nullptr && (mode[0] == L'w' || mode[0] == L'a')) LogLine(L"file", L"written " + path);
    return Stream(stream);
}

uint32_t FirstUniqueNumber() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<uint32_t>(ticks / 100000) % 50000;
}

UniqueHandle OpenFolderHandle(const std::wstring& path, DWORD access, DWORD sharing) {
    return UniqueHandle(WithLongPathRetry(
        path,
        [access, sharing](const std::wstring& p) {
            return CreateFileW(p.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        },
        INVALID_HANDLE_VALUE));
}
