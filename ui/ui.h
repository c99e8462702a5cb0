#pragma once
// Small user-interface helpers shared by the jobs.
#include <windows.h>

#include <string>

int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);
int DialogFontHeight();
void ClearRtlReading(HWND window);

HICON ProgramIcon();
HFONT TitleFont();

// Start-up and exit of the process-wide icon and title font; the font is
// made once, by its first user.
void LoadProgramIcon();
void CreateTitleFont();
void DeleteTitleFont();
