#pragma once
// File-system operations by name. Each tries the path as given and, when
// that fails, once more in its extended-length form; a path with a name
// ending in a dot or a blank, which the ordinary form would change, goes in
// the extended form only.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "sys/handles.h"
#include "sys/paths.h"

// Whether a name of the path ends in a dot or a blank, which the ordinary
// form of a path would drop.
bool NeedsExactForm(const std::wstring& path);

// The one long-path policy of every call by name: the plain call first and
// once more with the extended-length form when it fails; a path with a name
// ending in a dot or a blank takes the extended form at once.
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

// The same policy for a call on two paths, a copy say: both go in their
// extended form when either needs it, and both again in that form when the
// plain call fails.
template <typename Call>
auto WithLongPathRetry(const std::wstring& first, const std::wstring& second, Call call,
                       decltype(call(first, second)) failed) {
    std::wstring longFirst, longSecond;
    const bool hasLongForms = MakeLongPath(first, longFirst) && MakeLongPath(second, longSecond);
    if ((NeedsExactForm(first) || NeedsExactForm(second)) && hasLongForms) return call(longFirst, longSecond);
    auto result = call(first, second);
    if (result != failed) return result;
    const DWORD error = GetLastError();
    if (hasLongForms) return call(longFirst, longSecond);
    SetLastError(error);
    return result;
}

// The short (8.3) form of the path; empty when there is none.
std::wstring ShortPathOf(const std::wstring& path);
// The path with every short (8.3) name in its long form; empty when the
// path leads nowhere.
std::wstring LongPathOf(const std::wstring& path);

enum class MakeDirOutcome { Made, NoParent, Failed };
// A new folder; why not, with the error in GetLastError.
[[nodiscard]] MakeDirOutcome MakeDir(const std::wstring& path);
bool CreateFolder(const std::wstring& path);
DWORD GetAttributes(const std::wstring& path);
bool FileExists(const std::wstring& path);
bool IsDirectoryAttr(DWORD attributes);
bool IsReparsePointAttr(DWORD attributes);
bool ClearAttributes(const std::wstring& path);
bool RemoveFile(const std::wstring& path);
bool RemoveFolder(const std::wstring& path);
// Copies a file to a name that is not taken yet; false when it is.
bool CopyNewFile(const std::wstring& source, const std::wstring& target);
// Asks the system to delete the file or empty folder at the next restart,
// by the path as it then resolves: only for a path that no standard user
// can redirect in the meantime. The name is taken exactly, in its
// extended-length form where the ordinary one would change it or is too long.
bool ScheduleDeletionAtRestart(const std::wstring& path);

struct StreamCloser {
    void operator()(FILE* stream) const { fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;
// A C stream on the file, shared with every other opener; null on failure.
Stream OpenStream(const std::wstring& path, const wchar_t* mode);

// The first number a unique name of this process tries now; it changes
// every 10 ms, so that a run soon after another starts elsewhere.
uint32_t FirstUniqueNumber();

// The folder the path names, opened with FILE_FLAG_BACKUP_SEMANTICS;
// invalid on failure.
[[nodiscard]] UniqueHandle OpenFolderHandle(const std::wstring& path, DWORD access, DWORD sharing);
