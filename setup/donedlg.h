#pragma once
// The completion dialog with its buttons.
#include <windows.h>

#include <string>

// Opens a file of the installation folder; a document may be taken from the
// language folder instead. True when the shell started something.
bool OpenInstalledFile(const std::wstring& name, bool program);

// An http or https address with nothing a command line could split on.
bool IsWebAddress(const std::wstring& text);

// Windows calls it: an exception that reaches it ends the process there.
INT_PTR CALLBACK DoneDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
