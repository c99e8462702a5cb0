#pragma once
// The archiver's compiled HTML help, shown through the system's HTML Help
// control.
#include <windows.h>

#include <string>

// Opens the help file at its contents (empty topic) or at a topic: "page"
// or "page#anchor", a page of the help file's html folder. Quietly does
// nothing when help cannot be shown.
void ShowHelp(const std::wstring& topic);

// What the help control is asked to open for a topic of the help file.
std::wstring HelpAddress(const std::wstring& helpFile, const std::wstring& topic);

// Tests only: ShowHelp then calls this entry in place of the control's and
// opens this help file, and may retry with the short path once more. The
// program never calls it.
using HtmlHelpFunction = HWND(WINAPI*)(HWND owner, const wchar_t* address, UINT command, DWORD_PTR data);
void PresetHelpViewerForTesting(HtmlHelpFunction entry, const std::wstring& helpFile);
