#include "sys/filesys.h"

#include <shellapi.h>

#include <share.h>

#include "sys/paths.h"

namespace {

// The plain call first; once more with the extended-length form when it fails.
template <typename Call>
auto WithLongPathRetry(const std::wstring& path, Call call, decltype(call(path)) failed) {
    auto result = call(path);
    if (result != failed) return result;
    std::wstring longPath;
    if (!MakeLongPath(path, longPath)) return result;
    return call(longPath);
}

bool EndsInDotOrBlank(const std::wstring& path) {
    wchar_t last = LastChar(path);
    return last == L'.' || last == L' ';
}

}  // namespace

int MakeDir(const std::wstring& path) {
    if (!EndsInDotOrBlank(path) && CreateDirectoryW(path.c_str(), nullptr)) return 0;
    std::wstring longPath;
    if (!FileExists(path) && MakeLongPath(path, longPath) && CreateDirectoryW(longPath.c_str(), nullptr)) return 0;
    DWORD error = GetLastError();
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
    FILE* stream = WithLongPathRetry(path, [mode](const std::wstring& p) { return _wfsopen(p.c_str(), mode, _SH_DENYNO); },
                                     static_cast<FILE*>(nullptr));
    return Stream(stream);
}

bool MakeUniqueName(std::wstring& prefix, const wchar_t* extension) {
    if (extension == nullptr) extension = L".qextemp";
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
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
    DWORD attributes = GetAttributes(path);
    if (!IsDirectoryAttr(attributes) || IsReparsePointAttr(attributes)) return;
    std::wstring source = path;
    source.push_back(L'\0');  // the list ends with a second NUL
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = source.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    SHFileOperationW(&operation);
}
