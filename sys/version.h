#pragma once
// Which Windows this is: the version number, and whether it is Windows 11.
#include <windows.h>

// major * 256 + minor; 0x0501 on a platform that is not NT.
unsigned WindowsVersion();
// The build number, as the system reports it to this program.
DWORD WindowsBuild();
constexpr unsigned WINDOWS_VISTA = 0x0600;
bool IsWindows11();
// Asks WMI for the system's name; true when it contains "Windows 10".
bool OsNameMentionsWindows10();

// Tests only (Wine cannot report Windows 11): presets what the system would
// report, and clears the cached answers. The program never calls these.
// A null osName leaves the system's name to WMI.
void PresetWindowsVersionForTesting(DWORD major, DWORD minor, DWORD build, const wchar_t* osName);
void ResetWindowsVersionForTesting();
// How many times the system's name has been asked for since the last reset.
int OsNameQueryCountForTesting();
