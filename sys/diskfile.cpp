/*
 * The DiskFile object over one handle: Open and Create pass the name through WithLongPathRetry and
 * hold the result, and Discard, run before either takes a new file and at destruction, deletes a
 * file that Create made and no Close released, through its handle. Read stops for good after one
 * failed read, while ReadRaw retries a refused read with a smaller count. Seek, Tell and
 * FileLength all work on the handle's one file pointer, and FileLength puts it back where it found
 * it.
 */
#include "sys/diskfile.h"

#include "sys/filesys.h"
#include "sys/log.h"

namespace {

// Devices refuse large reads and byte-range locks refuse reads that cross
// them; a shorter read still returns data in both cases.
constexpr uint32_t DEVICE_READ_LIMIT = 20000;
constexpr uint32_t LOCKED_READ_LIMIT = 32768;

template <typename Flags>
bool Has(Flags flags, Flags flag) {
    // A flag whose value is zero (Read, ReadWrite) never tests true here.
    return (static_cast<unsigned>(flags) & static_cast<unsigned>(flag)) != 0;
}

}  // namespace

DiskFile::~DiskFile() { Discard(); }

void DiskFile::Discard() {
    if (!IsOpened()) return;
    // Through the handle: the name may lead to another file by now.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    // Only a file this object created is marked; the system deletes it once handle_ is reset and
    // the handle closes.
    const bool deleted =
        created_ && SetFileInformationByHandle(handle_.Get(), FileDispositionInfo, &disposition, sizeof(disposition));
    handle_.Reset();
    created_ = false;
    if (deleted) LogLine(L"file", L"deleted " + name_);
}

bool DiskFile::Open(const std::wstring& name, OpenFlags flags) {
    // WriteOnly with AddWrite still gives write access only.
    DWORD access = Has(flags, OpenFlags::WriteOnly) ? GENERIC_WRITE : GENERIC_READ;
    if (Has(flags, OpenFlags::AddWrite)) access |= GENERIC_WRITE;
    // A file held from before is let go first, as the object's end would.
    Discard();
    DWORD sharing = Has(flags, OpenFlags::OthersMayNotRead) ? 0 : FILE_SHARE_READ;
    if (Has(flags, OpenFlags::OthersMayWrite)) sharing |= FILE_SHARE_WRITE;

    const HANDLE handle = WithLongPathRetry(
        name,
        [&](const std::wstring& path) {
            return CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                               nullptr);
        },
        INVALID_HANDLE_VALUE);
    if (handle == INVALID_HANDLE_VALUE) return false;
    handle_.Reset(handle);
    name_ = name;
    // A new file may be read again after the old one stopped.
    readStopped_ = false;
    return true;
}

bool DiskFile::Create(const std::wstring& name, CreateFlags flags) {
    // Delete access lets the destructor delete a file it never closed through
    // its handle; where it is not granted the file is made without it, and
    // is then left.
    Discard();
    const DWORD access = (Has(flags, CreateFlags::WriteOnly) ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE) | DELETE;
    const DWORD sharing = Has(flags, CreateFlags::OthersMayRead) ? FILE_SHARE_READ : 0;
    const DWORD disposition = Has(flags, CreateFlags::NewOnly) ? CREATE_NEW : CREATE_ALWAYS;
    auto create = [&](const std::wstring& path) {
        HANDLE made = CreateFileW(path.c_str(), access, sharing, nullptr, disposition, 0, nullptr);
        // created_ still becomes true then, but the marking in Discard fails without DELETE, so
        // the file stays.
        if (made == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
            made = CreateFileW(path.c_str(), access & ~DELETE, sharing, nullptr, disposition, 0, nullptr);
        }
        return made;
    };
    // With PlainFormFirst, "b." is tried as given, reaching "b", before WithLongPathRetry takes
    // the exact extended form.
    HANDLE handle = Has(flags, CreateFlags::PlainFormFirst) ? create(name) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) handle = WithLongPathRetry(name, create, INVALID_HANDLE_VALUE);
    handle_.Reset(handle);
    created_ = IsOpened();
    name_ = name;
    return IsOpened();
}

bool DiskFile::Close() {
    // Cleared so that Discard leaves a closed file in place.
    created_ = false;
    return handle_.Reset();
}

bool DiskFile::Write(const void* data, size_t count) {
    if (count == 0) return true;
    // One call writes at most 4 GiB - 1; no writer here comes near that.
    if (count > MAXDWORD || !IsOpened()) return false;
    DWORD written = 0;
    return WriteFile(handle_.Get(), data, static_cast<DWORD>(count), &written, nullptr) && written == count;
}

uint32_t DiskFile::Read(void* buffer, uint32_t count) {
    if (readStopped_ || !IsOpened()) return 0;
    const int64_t n = ReadRaw(buffer, count);
    if (n < 0) {
        // Every later Read returns 0 until Open resets this.
        readStopped_ = true;
        return 0;
    }
    return static_cast<uint32_t>(n);
}

int64_t DiskFile::ReadRaw(void* buffer, uint32_t count) {
    DWORD read = 0;
    if (ReadFile(handle_.Get(), buffer, count, &read, nullptr)) return read;
    // A failed read of 65536 bytes from a device is retried as 20000; that retry fails the size
    // test itself, so the recursion ends.
    if (IsDevice() && count > DEVICE_READ_LIMIT) return ReadRaw(buffer, DEVICE_READ_LIMIT);
    if (count > LOCKED_READ_LIMIT && GetLastError() == ERROR_LOCK_VIOLATION) return ReadRaw(buffer, LOCKED_READ_LIMIT);
    return -1;
}

void DiskFile::Seek(int64_t offset, DWORD method) {
    if (!IsOpened()) return;
    // A relative move backwards becomes an absolute one: at 100, offset -30 from FILE_CURRENT goes
    // to 70 from FILE_BEGIN.
    if (offset < 0 && method == FILE_CURRENT) {
        offset += Tell();
        method = FILE_BEGIN;
    } else if (offset < 0 && method == FILE_END) {
        offset += FileLength();
        method = FILE_BEGIN;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    SetFilePointerEx(handle_.Get(), distance, nullptr, method);
}

int64_t DiskFile::Tell() {
    if (!IsOpened()) return -1;
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    if (!SetFilePointerEx(handle_.Get(), zero, &position, FILE_CURRENT)) return -1;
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
    const DWORD type = GetFileType(handle_.Get());
    // Disk files are FILE_TYPE_DISK and never count here.
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}
