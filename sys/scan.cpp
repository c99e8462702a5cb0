#include "sys/scan.h"

#include "sys/filesys.h"
#include "sys/paths.h"

namespace {

// A first search, by the long-path policy, when the handle is empty; a
// following search otherwise. The record's name always comes from the plain mask.
bool SearchStep(const std::wstring& mask, FindHandle& handle, FoundFile& file) {
    WIN32_FIND_DATAW data;
    if (!handle) {
        handle.Reset(WithLongPathRetry(
            mask,
            [&data](const std::wstring& path) {
                // Nobody here reads the short names, which cost the system
                // a name of its own for every entry; the larger fetch takes
                // a folder of many entries in fewer calls. Systems before
                // Windows 7 know neither and refuse the call.
                HANDLE found = FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                                FIND_FIRST_EX_LARGE_FETCH);
                if (found == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
                    found = FindFirstFileW(path.c_str(), &data);
                }
                return found;
            },
            INVALID_HANDLE_VALUE));
        if (!handle) {
            const DWORD error = GetLastError();
            file.error = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_NO_MORE_FILES;
            return false;
        }
    } else if (!FindNextFileW(handle.Get(), &data)) {
        file.error = GetLastError() != ERROR_NO_MORE_FILES;
        return false;
    }

    file.name = mask;
    SetName(file.name, data.cFileName);
    file.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    file.attributes = data.dwFileAttributes;
    file.rawCreationTime = data.ftCreationTime;
    file.rawAccessTime = data.ftLastAccessTime;
    file.rawWriteTime = data.ftLastWriteTime;
    file.writeTime = MakeTimeStamp(data.ftLastWriteTime);
    file.creationTime = MakeTimeStamp(data.ftCreationTime);
    file.accessTime = MakeTimeStamp(data.ftLastAccessTime);
    return true;
}

void SetKindFlags(FoundFile& file) {
    file.isDirectory = IsDirectoryAttr(file.attributes);
    file.isReparsePoint = IsReparsePointAttr(file.attributes);
}

}  // namespace

TimeStamp MakeTimeStamp(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return ticks * 100;
}

void DirScanner::SetMask(const std::wstring& mask) {
    mask_ = mask;
    handle_.Reset();
}

bool DirScanner::Next(FoundFile& file) {
    for (;;) {
        file.error = false;
        if (mask_.empty()) return false;
        if (!SearchStep(mask_, handle_, file)) return false;
        SetKindFlags(file);
        const std::wstring name = GetName(file.name);
        if (name != L"." && name != L"..") return true;
    }
}

bool FindFile(const std::wstring& path, FoundFile& file) {
    file.error = false;
    if (HasWildcards(path)) return false;
    FindHandle handle;
    if (!SearchStep(path, handle, file)) return false;
    SetKindFlags(file);
    return true;
}
