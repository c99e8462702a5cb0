#pragma once
// Whether this process was started by the program a file holds: what a
// program tells the processes it starts through their environment counts
// only while it is the one that started them, since any process of the
// user can leave such a variable behind for every later run.
#include <windows.h>

#include <string>

enum class StarterCheck {
    Started,       // the starter runs, began before this process, and runs the file named
    NotNamed,      // no file was named
    StarterEnded,  // the starter is gone: its id may be another process's by now
    StartedLater,  // the id belongs to a process that began after this one: not the starter
    OtherFile,     // the starter runs another file than the one named, or the file cannot be opened
    Unreadable,    // the starter's process or its file cannot be examined with this process's rights
};

// The id of the process that started this one; 0 when it cannot be told.
DWORD ParentProcessId();
// When the process began; zero when that cannot be read.
FILETIME ProcessStartTime(HANDLE process);

// Whether the process starterId, still running and begun before ownStart,
// runs the very file that program names: the same file by its volume and id,
// however it is spelled. A link that program names is not the file it leads to.
StarterCheck CheckStartedBy(const std::wstring& program, DWORD starterId, const FILETIME& ownStart);

// Why a check other than Started refuses, for the log.
const wchar_t* StarterCheckReason(StarterCheck check);
