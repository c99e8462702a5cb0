#pragma once
// The temporary folder, new files in it, and the batch script that deletes
// the program file and the installation folder once the process has ended.
#include <string>

class DiskFile;

// The folder for the program's temporary files; always ends with a separator.
void TempFolder(std::wstring& path);
void SystemTempFolder(std::wstring& path);

// Creates a new "<base name><process id>.<number>.bat" in TempFolder and
// leaves it open for writing. A name that exists is never opened.
bool CreateTempFile(DiskFile& file, const std::wstring& baseName, std::wstring& name);

// The script's bytes, in the code page cmd reads batch files in. False when
// one of the three paths has no form there that names it exactly.
bool RemovalScriptText(const std::wstring& exe, const std::wstring& folder, const std::wstring& script,
                       int silentLevel, std::string& text);

// Writes the script into a new folder of its own in TempFolder, with a
// descriptor that lets nobody but this process's user, SYSTEM and
// Administrators at it, and starts it hidden; it waits for this process to
// end, and its folder goes after it. Nothing is written into a temporary
// folder that someone else owns.
void StartRemovalScript(const std::wstring& exe, const std::wstring& folder, int silentLevel);
