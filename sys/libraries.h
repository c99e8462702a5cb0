#pragma once
// Where the libraries of this process come from: the system folder only.
#include <windows.h>

// A library of the system folder, with every library it brings in from
// there too; null when it cannot be loaded from there.
HMODULE LoadSystemLibrary(const wchar_t* fileName);
// Takes the program's own folder and the current folder out of the search
// for every library loaded from now on.
void HardenDllSearch();
