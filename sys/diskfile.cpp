#include "sys/diskfile.h"

#include "sys/filesys.h"
#include "sys/paths.h"

namespace {

// Devices refuse large reads and byte-range locks refuse reads that cross
// them; a shorter read still returns data in both cases.
constexpr uint32_t DEVICE_READ_LIMIT = 20000;
constexpr uint32_t LOCKED_READ_LIMIT = 32768;

}  // namespace

DiskFile::~DiskFile() {
    if (!IsOpened()) return;
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!created_) return;
    // Deleted through the form that made the file: the plain form of a name
    // ending in a dot or a blank names another file.
    if (usedLongName_) {
        std::wstring longName;
        if (MakeLongPath(name_, longName)) DeleteFileW(longName.c_str());
    } else {
        RemoveFile(name_);
    }
}

bool DiskFile::Open(const std::wstring& name, unsigned mode) {
    DWORD access = (mode & 2) ? GENERIC_WRITE : GENERIC_READ;
    if (mode & 1) access |= GENERIC_WRITE;
    DWORD sharing = (mode & 8) ? 0 : FILE_SHARE_READ;
    if (mode & 4) sharing |= FILE_SHARE_WRITE;

    auto open = [&](const std::wstring& path) {
        return CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    };
    bool usedLong = false;
    HANDLE handle = open(name);
    std::wstring longName;
    if (handle == INVALID_HANDLE_VALUE && MakeLongPath(name, longName)) {
        handle = open(longName);
        usedLong = true;
    }
    created_ = false;
    if (handle == INVALID_HANDLE_VALUE) return false;
    handle_ = handle;
    name_ = name;
    usedLongName_ = usedLong;
    readStopped_ = false;
    return true;
}

bool DiskFile::Create(const std::wstring& name, unsigned mode) {
    const DWORD access = (mode & 2) ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    const DWORD sharing = (mode & 0x10) ? FILE_SHARE_READ : 0;
    const DWORD disposition = (mode & 0x40) ? CREATE_NEW : CREATE_ALWAYS;
    auto create = [&](const std::wstring& path) {
        return CreateFileW(path.c_str(), access, sharing, nullptr, disposition, 0, nullptr);
    };
    // The ordinary form would drop a trailing dot or blank and make another file.
    const wchar_t last = LastChar(name);
    const bool plainAllowed = (mode & 0x20) || (last != L'.' && last != L' ');

    HANDLE handle = plainAllowed ? create(name) : INVALID_HANDLE_VALUE;
    bool usedLong = false;
    std::wstring longName;
    if (handle == INVALID_HANDLE_VALUE && MakeLongPath(name, longName)) {
        handle = create(longName);
        usedLong = true;
    }
    handle_ = handle;
    created_ = true;
    name_ = name;
    usedLongName_ = usedLong;
    return IsOpened();
}

bool DiskFile::Close() {
    if (!IsOpened()) return true;
    const bool closed = CloseHandle(handle_) != FALSE;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
}

bool DiskFile::Write(const void* data, size_t count) {
    if (count == 0) return true;
    // One call writes at most 4 GiB - 1; no writer here comes near that.
    if (count > MAXDWORD || !IsOpened()) return false;
    DWORD written = 0;
    return WriteFile(handle_, data, static_cast<DWORD>(count), &written, nullptr) && written == count;
}

uint32_t DiskFile::Read(void* buffer, uint32_t count) {
    if (readStopped_ || !IsOpened()) return 0;
    const int64_t n = ReadRaw(buffer, count);
    if (n < 0) {
        readStopped_ = true;
        return 0;
    }
    return static_cast<uint32_t>(n);
}

int64_t DiskFile::ReadRaw(void* buffer, uint32_t count) {
    DWORD read = 0;
    if (ReadFile(handle_, buffer, count, &read, nullptr)) return read;
    if (IsDevice() && count > DEVICE_READ_LIMIT) return ReadRaw(buffer, DEVICE_READ_LIMIT);
    if (count > LOCKED_READ_LIMIT && GetLastError() == ERROR_LOCK_VIOLATION) return ReadRaw(buffer, LOCKED_READ_LIMIT);
    return -1;
}

void DiskFile::Seek(int64_t offset, DWORD method) {
    if (!IsOpened()) return;
    if (offset < 0 && method == FILE_CURRENT) {
        offset += Tell();
        method = FILE_BEGIN;
    } else if (offset < 0 && method == FILE_END) {
        offset += FileLength();
        method = FILE_BEGIN;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    SetFilePointerEx(handle_, distance, nullptr, method);
}

int64_t DiskFile::Tell() {
    if (!IsOpened()) return -1;
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    if (!SetFilePointerEx(handle_, zero, &position, FILE_CURRENT)) return -1;
    return position.QuadPart;
}

int64_t DiskFile::FileLength() {
    if (!IsOpened()) return -1;
    const int64_t saved = Tell();
    Seek(0, FILE_END);
    const int64_t length = Tell();
    Seek(saved, FILE_BEGIN);
    return length;
}

bool DiskFile::IsDevice() const {
    if (!IsOpened()) return false;
    const DWORD type = GetFileType(handle_);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}
