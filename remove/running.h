#pragma once
// The programs that keep the installation's files in use, which of them a
// removal may close, and the closing itself: each is asked through its
// windows, and ended only when the caller says so.
#include <windows.h>

#include <string>
#include <vector>

#include "sys/handles.h"

// What decides whether a running program may be closed.
struct ProcessTraits {
    bool self = false;          // this removal itself
    bool examined = true;       // its process and its account could be read
    bool shell = false;         // the shell: explorer.exe, or the owner of the shell's window
    bool systemNeeds = false;   // critical to the system, or named as a process the system needs
    bool service = false;       // a service, or a program of one of the system's own accounts
    bool otherSession = false;  // runs in another session than this removal
};

enum class CloseRule {
    Ask,         // its windows are asked to close; ended after the wait only when forced
    ForcedOnly,  // none of its windows can be reached from here: ended only when forced
    Never,       // left alone whatever the switches say
};

struct CloseDecision {
    CloseRule rule = CloseRule::Never;
    const wchar_t* reason = L"";  // why, for the log
};

CloseDecision DecideClosing(const ProcessTraits& traits);

// Whether a program's file name is that of a process the system needs
// (csrss.exe, winlogon.exe, svchost.exe and the like).
bool IsSystemProcessName(const std::wstring& fileName);

// Whether a file's normalised full path lies inside the folder's (which
// ends with a separator), without regard to letter case.
bool LiesInside(const std::wstring& path, const std::wstring& folder);

struct RunningProgram {
    DWORD id = 0;
    std::wstring image;    // the program's file, as the system names it
    UniqueHandle process;  // held from the finding on, so that the id cannot pass to another process
    CloseDecision decision;
};

// The programs that run from the folder (by the normalised path of their
// file: short names, letter case and links on the way do not hide one),
// and, where the system can tell (the Restart Manager), those that hold
// one of the files. Each one found is logged with the rule for it.
std::vector<RunningProgram> FindRunningPrograms(const std::wstring& folder, const std::vector<std::wstring>& files);

// Asks every program that may be asked to close, through its visible
// top-level windows, and waits for them at most waitMs in all; with force,
// ends those still running afterwards, and those that could not be asked.
// What becomes of each is logged.
void ClosePrograms(const std::vector<RunningProgram>& programs, bool force, DWORD waitMs);
