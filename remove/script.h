#pragma once
// The temporary folder and the batch script that deletes the program file
// and the installation folder once the process has ended.
#include <string>

// The folder for the program's temporary files; always ends with a separator.
void TempFolder(std::wstring& path);
void SystemTempFolder(std::wstring& path);

// The script's bytes, in the code page cmd reads batch files in; folder is
// removed once empty, and none is when it is empty text. False when one of the paths
// has no form there that names it exactly.
bool RemovalScriptText(const std::wstring& exe, const std::wstring& folder, const std::wstring& script, int silentLevel,
                       std::string& text);

// Whether the folder is itself a folder, not a junction or a volume mounted
// there (judged by its own handle, not followed); false when it cannot be
// opened.
[[nodiscard]] bool IsPlainFolder(const std::wstring& folder);

// Renames the running program file, by its own handle, to a free
// "Qex$Removed<process id>.<number>.exe" in its folder: the script deletes
// that name, so a program file that a new installation lays into the folder
// meanwhile stays. renamed is its full path; false when it could not be
// renamed, and then no script may delete a program file.
[[nodiscard]] bool SetProgramAside(const std::wstring& exe, std::wstring& renamed);

// The folder the removal's script goes into; ends with a separator. An
// elevated removal takes the system's own temporary folder (the protected
// one for SYSTEM, where the system has it, else the Windows folder's
// "Temp"), never TMP, TEMP or the TempFolder setting, which the user could
// point through a link and switch it once the script's folder is made. A
// removal without full rights takes the user's own (TempFolder).
void ScriptTempFolder(std::wstring& path);

// Writes the script into a new folder of its own in tempFolder, with a
// descriptor that lets nobody but this process's user, SYSTEM and
// Administrators at it, and starts it hidden; it waits for this process to
// end, deletes program (the renamed program file) and removes folder when it
// is a plain folder and empty, and the script and its folder go after it.
// It writes into no console and shows none. Nothing is written
// into a temporary folder that someone else owns, and nothing is started
// when the script folder's path no longer leads to the folder made.
void StartRemovalScript(const std::wstring& tempFolder, const std::wstring& program, const std::wstring& folder,
                        int silentLevel);

// Tests only: called with the script folder's path once the script is
// written and before the path is checked and handed to cmd, so that a test
// can swap the folder for a link there. The program never sets it.
using ScriptFolderHook = void (*)(const std::wstring& path);
void SetScriptFolderHookForTesting(ScriptFolderHook hook);
