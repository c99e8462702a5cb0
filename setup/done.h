#pragma once
// What setup does around the integration writers: the entry in the list of
// installed programs, the installer's settings file, and the completion
// dialog with its buttons.
#include <windows.h>

#include <string>

#include "setup/options.h"
#include "sys/outcome.h"

// "7.10 (64-bit)": the version as the list of installed programs shows it.
std::wstring VersionText();

// The entry in the list of installed programs, written or deleted.
RegistryKey UninstallEntryKey();
Outcome RegisterUninstallEntry(Act act);
Outcome DeleteRemShown();
// Copies the settings file that the installer (the path of the one that
// started this run; empty for none) carries beside it into the program's
// folder, unless the user's own folder has one or the program's folder has
// one already; true when it did. An open journal records the new file.
bool CopyInstallerSettingsFile(const std::wstring& installer);

// Opens a file of the installation folder; a document may be taken from the
// language folder instead. True when the shell started something.
bool OpenInstalledFile(const std::wstring& name, bool program);

// An http or https address with nothing a command line could split on.
bool IsWebAddress(const std::wstring& text);

// Windows calls it: an exception that reaches it ends the process there.
INT_PTR CALLBACK DoneDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
