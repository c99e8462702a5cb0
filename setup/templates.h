#pragma once
// The New-menu entries of the archiver's own type and of ZIP, and the
// template files they name.
#include <windows.h>

#include <string>

bool WantsTemplate(bool mainType, bool zipType, bool shellExt);
void InstallTemplate(const std::wstring& extension, bool mainType);
void RestoreShellNew(const std::wstring& extension, DWORD savedExist);
