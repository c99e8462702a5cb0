#pragma once
// What the system tells this process about where it runs: the shell's
// special folders and the environment's variables.
#include <string>

// The shell's folder of the CSIDL, whatever its length; false, with a path
// that names nothing ("unknown_folder"), when the shell has none, the folder
// does not exist, or the program never asks for that CSIDL.
bool GetSpecialFolder(std::wstring& path, int csidl);
bool GetDesktopFolder(std::wstring& path);
// The system folder (C:\Windows\System32 as a rule); false when the
// system gives none.
bool GetSystemFolder(std::wstring& path);
// False when the variable is not set or empty; the value is then unchanged.
bool GetEnvironmentValue(const wchar_t* name, std::wstring& value);
// Replaces the references to variables ("%NAME%") in the text; false, with
// the text unchanged, when that fails.
bool ExpandEnvironment(std::wstring& text);
