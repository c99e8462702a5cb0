/*
 * Decides whether the process that started this one is still the one running a named program file.
 * ParentProcessId reads the starter's id from a process snapshot, and ProcessStartTime reads
 * creation times. CheckStartedBy needs both: the starter must still run, must have begun before
 * this process, and its image must be the same file object as the named path, compared through
 * IdentityOf and SameObject. StarterCheckReason turns each outcome into text for the log.
 */
#include "sys/starter.h"

#include <tlhelp32.h>

#include <vector>

#include "sys/handles.h"
#include "sys/heldfolder.h"

namespace {

constexpr DWORD ALL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool Before(const FILETIME& earlier, const FILETIME& later) { return CompareFileTime(&earlier, &later) < 0; }

// Only attribute rights and full sharing are asked for, so opening does not conflict with the
// handles the running starter keeps on its own image; backup semantics let a folder path open as
// well.
UniqueHandle OpenForIdentity(const std::wstring& path, DWORD flags) {
    return UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, ALL_SHARING, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

}  // namespace

DWORD ParentProcessId() {
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    // Walks the snapshot until it reaches this process's own entry; 0 when the snapshot fails or
    // no entry matches.
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
    }
    return 0;
}

FILETIME ProcessStartTime(HANDLE process) {
    FILETIME created = {}, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return FILETIME{};
    return created;
}

StarterCheck CheckStartedBy(const std::wstring& program, DWORD starterId, const FILETIME& ownStart) {
    if (program.empty()) return StarterCheck::NotNamed;
    const UniqueHandle starter(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, starterId));
    // An id that cannot be opened for any reason other than missing rights counts as a process
    // that no longer exists.
    if (!starter) return GetLastError() == ERROR_ACCESS_DENIED ? StarterCheck::Unreadable : StarterCheck::StarterEnded;
    // A zero timeout returns at once; anything but WAIT_TIMEOUT (the process exited, or the wait
    // failed) counts as ended.
    if (WaitForSingleObject(starter.Get(), 0) != WAIT_TIMEOUT) return StarterCheck::StarterEnded;
    // The starter began before this process did; a process that holds its
    // id now began after the starter ended, so after this process too.
    const FILETIME starterStart = ProcessStartTime(starter.Get());
    // ProcessStartTime answers zero when GetProcessTimes fails.
    if ((starterStart.dwHighDateTime | starterStart.dwLowDateTime) == 0) return StarterCheck::Unreadable;
    if (!Before(starterStart, ownStart)) return StarterCheck::StartedLater;
    // 0x8000 characters holds the longest extended-length path; on return length holds the
    // characters written, without the terminator.
    std::vector<wchar_t> image(0x8000);
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(starter.Get(), 0, image.data(), &length)) return StarterCheck::Unreadable;
    const UniqueHandle running = OpenForIdentity(std::wstring(image.data(), length), 0);
    if (!running) return StarterCheck::Unreadable;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so a named link never matches the file it
    // leads to.
    const UniqueHandle named = OpenForIdentity(program, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!named || !SameObject(IdentityOf(running.Get()), IdentityOf(named.Get()))) return StarterCheck::OtherFile;
    return StarterCheck::Started;
}

const wchar_t* StarterCheckReason(StarterCheck check) {
    switch (check) {
        case StarterCheck::Started: return L"the program named started this run";
        case StarterCheck::NotNamed: return L"no program is named";
        case StarterCheck::StarterEnded: return L"the process that started this run has ended";
        case StarterCheck::StartedLater:
            return L"the process that started this run has ended: a later process holds its id";
        case StarterCheck::OtherFile: return L"the process that started this run runs another file than the one named";
        case StarterCheck::Unreadable: return L"the process that started this run, or its file, cannot be examined";
    }
    return L"";
}
