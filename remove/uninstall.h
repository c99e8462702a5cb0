#pragma once
// The removal job: confirmation, every registration undone, the files the
// installation's list names deleted, and the hand-over to the script that
// deletes the program itself.
#include <cstdio>
#include <string>
#include <vector>

void RunUninstall();
void RemoveRegistrations();

// Deletes what the list names inside the folder (which ends with a
// separator), and the files of that folder named in ownFiles, in passes
// until one removes nothing. The program's own file (exe) and the list are
// never scheduled. True when some file was left for deletion at the next
// restart.
bool RemoveListedFiles(FILE* list, const std::wstring& folder, const std::wstring& exe,
                       const std::vector<std::wstring>& ownFiles = {});

// Renames the file to a free "<path>.<number>.tmp", which frees its name at
// once, and has the system delete it at the next restart.
void ScheduleDeleteOnReboot(const std::wstring& path);

void BrowserDataFolder(std::wstring& path);
