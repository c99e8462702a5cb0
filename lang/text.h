#pragma once
// Texts by numeric id (language file, then language module, then the
// program), the resource module and the right-to-left state.
#include <windows.h>

#include <string>

void LoadLanguageModule(HINSTANCE instance);
void UnloadLanguageModule();
HMODULE ResourceModule();
HINSTANCE ProgramInstance();

// The path itself, or a file of the same name in the user's language folder
// when translations are taken from one (they are not, as shipped).
void RedirectToLanguageFolder(const std::wstring& path, std::wstring& result);
// The file of the path's name in the language folder named in the registry,
// when there is one.
bool FindInLanguageFolder(const std::wstring& path, std::wstring& candidate);

wchar_t* LoadResourceText(UINT id, wchar_t* buffer, int capacity);
// The text stays valid and unchanged until the language is released.
const wchar_t* GetText(UINT id);
// The end of the run: frees the texts handed out, the language table and
// the language module. Texts asked for later come from the program itself.
void ReleaseLanguage();

bool IsRightToLeft();
void SetRightToLeft(bool rightToLeft);
void DetectRightToLeftResource();
void ApplyProcessLayout();
