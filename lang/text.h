#pragma once
// Texts by numeric id (language file, then language module, then the
// program), the language file's table in use, the resource module and the
// right-to-left state.
#include <windows.h>

#include <cstddef>
#include <string>

#include "lang/langfile.h"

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

// Reads the language file (a bare name is taken beside the program), takes
// its table and direction, and settles the right-to-left state with the
// language module's.
void LoadLanguageFile(const std::wstring& fileName);
// The table in use becomes the file's (a bare name is taken beside the
// program), empty when the file cannot be read; the direction follows the
// file's when it states one.
void ReadLanguageFile(const std::wstring& path);
// Frees the table in use.
void ReleaseLanguageTable();
const LanguageTable& CurrentLanguageTable();

// Lookups in the table in use.
bool HasLanguageEntries();
bool FindLanguageText(const char* name, wchar_t* buffer, size_t capacity);
bool FindStringKeyName(unsigned id, std::string& name);
bool GetLanguageString(unsigned id, wchar_t* buffer, size_t capacity);
bool GetDialogText(const wchar_t* dialog, const wchar_t* item, wchar_t* buffer, size_t capacity);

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
