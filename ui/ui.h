#pragma once
// Small user-interface helpers shared by the jobs.
#include <windows.h>

#include <string>

// Every message box of the program. In a silent run none is shown: the
// log says what would have been, and the answer is 0, which is no button.
int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);
// From here on the run is silent: nobody is there to answer, and a box
// would wait for ever (a deployment as SYSTEM, with no desktop at all).
void SilenceMessages(bool silenced = true);
bool MessagesSilenced();
// Whether anyone can see and answer a window of this process: not in a
// window station that is not interactive (a service's, SYSTEM's in session
// 0), where a dialog would wait for ever for an answer that never comes.
bool SomeoneCanAnswer();
int DialogFontHeight();
// A control whose text reads left to right in a mirrored dialog too (file
// names, masks): it drops the layout, reading order and alignment it took
// from the dialog. Call it before the control lays out its text.
void ReadLeftToRight(HWND window);

HICON ProgramIcon();
HFONT TitleFont();

// Start-up and exit of the process-wide icon and title font; the font is
// made once, by its first user.
void LoadProgramIcon();
void CreateTitleFont();
void DeleteTitleFont();
