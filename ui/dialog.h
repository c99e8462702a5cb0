#pragma once
// What every dialog of the program shares: translation and rescaling when
// it opens, help on F1 and the Help button, right-to-left mirroring, and
// small helpers for its controls.
#include <windows.h>

#include <string>

// The first call of every dialog procedure, with the dialog's template
// name and help topic (either may be null). When it returns true the
// procedure returns result at once.
bool DialogPreHandler(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const wchar_t* name,
                      const wchar_t* topic, INT_PTR& result);
// Control texts, caption and size from the language file.
void LocaliseDialog(HWND dialog, const wchar_t* name);
// The percentages of the dialog's SIZE text ("width*height"); false when
// the dialog keeps its size.
bool GetDialogScale(const wchar_t* name, int& sx, int& sy);
void ApplyRightToLeftStyle(HWND window);

// A modal dialog from the language module's template; a language module
// may lack one, and the program's own then serves. DialogBoxParamW's answer.
INT_PTR ShowDialog(const wchar_t* name, HWND owner, DLGPROC procedure, LPARAM parameter);

void EnableDlgItem(HWND dialog, int id, bool enable);
void HideDlgItem(HWND dialog, int id);
void SetDlgItemString(HWND dialog, int id, const std::wstring& text);
std::wstring GetWindowClass(HWND window);
bool IsComboBox(HWND window);
