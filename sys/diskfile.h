#pragma once
// The program's file object over one Win32 handle. A file that the object
// created and that was never closed is deleted when the object goes.
#include <windows.h>

#include <cstdint>
#include <string>

class DiskFile {
public:
    DiskFile() = default;
    virtual ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Mode bits: 1 adds write access, 2 writes only, 4 lets others write,
    // 8 keeps others from reading.
    virtual bool Open(const std::wstring& name, unsigned mode);
    // Mode bits: 2 writes only, 0x10 lets others read, 0x20 tries a name
    // ending in a dot or a blank in its plain form first, 0x40 fails when the
    // name exists instead of truncating it.
    bool Create(const std::wstring& name, unsigned mode);
    bool CreateForWriting(const std::wstring& name) { return Create(name, 2); }
    virtual bool Close();
    bool Write(const void* data, size_t count);
    virtual uint32_t Read(void* buffer, uint32_t count);
    virtual void Seek(int64_t offset, DWORD method);
    virtual int64_t Tell();
    virtual bool IsOpened() const { return handle_ != INVALID_HANDLE_VALUE; }
    virtual int64_t FileLength();
    bool IsDevice() const;
    const std::wstring& Name() const { return name_; }

private:
    int64_t ReadRaw(void* buffer, uint32_t count);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::wstring name_;
    bool created_ = false;
    // The handle came from the extended-length form of the name.
    bool usedLongName_ = false;
    bool readStopped_ = false;
};
