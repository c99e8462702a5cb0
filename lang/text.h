#pragma once
// Texts by numeric id (language file, then language module, then the
// program), the resource module and the right-to-left state.
#include <windows.h>

#include <string>

void LoadLanguageModule(HINSTANCE instance);
void UnloadLanguageModule();
HMODULE ResourceModule();
HINSTANCE ProgramInstance();

void RedirectToLanguageFolder(const std::wstring& path, std::wstring& result);
wchar_t* LoadResourceText(UINT id, wchar_t* buffer, int capacity);
// The text stays valid and unchanged until the process exits.
const wchar_t* GetText(UINT id);

bool IsRightToLeft();
void SetRightToLeft(bool rightToLeft);
void DetectRightToLeftResource();
void ApplyProcessLayout();
