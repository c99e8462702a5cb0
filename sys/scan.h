#pragma once
// Folder entries matching a search mask, one record per entry.
#include <windows.h>

#include <cstdint>
#include <string>

#include "sys/handles.h"

// Nanoseconds since 1 January 1601 (UTC): a FILETIME value times 100, which
// stays within 64 bits up to July 2185.
using TimeStamp = uint64_t;
TimeStamp MakeTimeStamp(const FILETIME& time);

struct FoundFile {
    // The mask with its name part replaced by the found name.
    std::wstring name;
    uint64_t size = 0;
    DWORD attributes = 0;
    bool isDirectory = false;
    bool isReparsePoint = false;
    TimeStamp writeTime = 0;
    TimeStamp creationTime = 0;
    TimeStamp accessTime = 0;
    FILETIME rawCreationTime = {};
    FILETIME rawAccessTime = {};
    FILETIME rawWriteTime = {};
    // The last search failed for another reason than that nothing (more) matched.
    bool error = false;
};

// One walk over the entries of one mask, "." and ".." left out; folders are
// returned like files and not descended into.
class DirScanner {
public:
    void SetMask(const std::wstring& mask);
    bool Next(FoundFile& file);

private:
    std::wstring mask_;
    // Empty until a first search of the mask has succeeded.
    FindHandle handle_;
};

// Looks up one entry by a path without wildcards.
bool FindFile(const std::wstring& path, FoundFile& file);
