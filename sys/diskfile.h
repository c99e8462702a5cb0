#pragma once
// The program's file object over one Win32 handle. A file that the object
// created and that was never closed is deleted through its handle when the
// object goes, never by its name, which may lead to another file by then.
#include <windows.h>

#include <cstdint>
#include <string>

#include "sys/handles.h"

// How Open opens a file: for reading, shared with other readers, unless
// flags say otherwise.
enum class OpenFlags : unsigned {
    Read = 0,
    AddWrite = 1,          // reading and writing
    WriteOnly = 2,         // writing instead of reading
    OthersMayWrite = 4,    // others may also write
    OthersMayNotRead = 8,  // others may not read
};

// How Create makes a file: for reading and writing, shared with nobody,
// replacing a file of the name, unless flags say otherwise.
enum class CreateFlags : unsigned {
    ReadWrite = 0,
    WriteOnly = 2,  // writing only
    OthersMayRead = 0x10,
    // A name ending in a dot or a blank is tried in its plain form first,
    // which drops that character.
    PlainFormFirst = 0x20,
    NewOnly = 0x40,  // fails when the name exists
};

constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
    return static_cast<OpenFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr CreateFlags operator|(CreateFlags a, CreateFlags b) {
    return static_cast<CreateFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

class DiskFile {
public:
    DiskFile() = default;
    virtual ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Both take the name as every call by name does (WithLongPathRetry).
    virtual bool Open(const std::wstring& name, OpenFlags flags);
    bool Create(const std::wstring& name, CreateFlags flags);
    bool CreateForWriting(const std::wstring& name) { return Create(name, CreateFlags::WriteOnly); }
    virtual bool Close();
    bool Write(const void* data, size_t count);
    virtual uint32_t Read(void* buffer, uint32_t count);
    virtual void Seek(int64_t offset, DWORD method);
    virtual int64_t Tell();
    virtual bool IsOpened() const { return handle_.Valid(); }
    virtual int64_t FileLength();
    bool IsDevice() const;
    const std::wstring& Name() const { return name_; }

private:
    int64_t ReadRaw(void* buffer, uint32_t count);

    // Closes what the object holds; a file it created and never closed is
    // deleted, through its handle.
    void Discard();

    UniqueHandle handle_;
    std::wstring name_;
    bool created_ = false;
    bool readStopped_ = false;
};
