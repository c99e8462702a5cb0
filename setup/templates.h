#pragma once
// The New-menu entries of the archiver's own type and of ZIP, and the
// template files they name.
#include <windows.h>

#include <cstddef>
#include <string>

// The bytes of "qexnew.dat" and "zipnew.dat": an empty archive of each type.
constexpr size_t QEX_TEMPLATE_SIZE = 24;
constexpr size_t ZIP_TEMPLATE_SIZE = 22;
extern const unsigned char QEX_TEMPLATE[QEX_TEMPLATE_SIZE];
extern const unsigned char ZIP_TEMPLATE[ZIP_TEMPLATE_SIZE];

bool WantsTemplate(bool mainType, bool zipType, bool shellExt);
void InstallTemplate(const std::wstring& extension, bool mainType);
void RestoreShellNew(const std::wstring& extension, DWORD savedExist);
