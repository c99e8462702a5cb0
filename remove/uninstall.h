#pragma once
// The removal job: confirmation, every registration undone, the files the
// installation's list names deleted, and the hand-over to the script that
// deletes the program itself.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sys/outcome.h"

// What the removal takes from the switches.
struct RemovalRun {
    int silentLevel = 0;  // 1 asks and tells nothing; the script learns 2 as well
    bool msi = false;     // an installer package removes the files and its own entries
    // Silent, the programs that keep the installation's files in use are
    // asked to close; forced, those that do not are ended after the wait.
    bool closeApplications = false;
    bool forceCloseApplications = false;
};

// Returns the exit code: 0 done, 1 when nothing was removed (declined, or
// stopped at the question to close the programs in the way).
int RunUninstall(const RemovalRun& run);
// Every registration undone; with msi, the installer package's own entries
// stay. Goes on past a refused change and answers the first refusal.
Outcome RemoveRegistrations(bool msi);

// Deletes what the list names inside the folder (which ends with a
// separator), and the files of that folder named in ownFiles, in passes
// until one removes nothing. The program's own file (exe) and the list are
// never scheduled. True when some file was left for deletion at the next
// restart.
bool RemoveListedFiles(FILE* list, const std::wstring& folder, const std::wstring& exe,
                       const std::vector<std::wstring>& ownFiles = {});

// Renames the file, by its handle (opened with delete access), to a free
// "<path>.<number>.tmp", which frees its name at once, and has the system
// delete it at the next restart. Without a handle, or when the rename fails,
// the file is scheduled by its own name. True when the system recorded it.
[[nodiscard]] bool MoveAsideForRestart(const std::wstring& path, HANDLE file);

void BrowserDataFolder(std::wstring& path);
