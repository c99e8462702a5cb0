#pragma once
// Where the libraries of this process come from: the system folder only.
#include <windows.h>

// A library of the system folder, with every library it brings in from
// there too; null when it cannot be loaded from there.
HMODULE LoadSystemLibrary(const wchar_t* fileName);
// Takes the program's own folder and the current folder out of the search
// for every library loaded from now on.
void HardenDllSearch();

// A function of a loaded system library by name, typed as the caller's
// declaration of it; null when the module or the function is missing (a
// function newer than the system). The one place such casts are made.
template <typename Function>
Function SystemFunction(HMODULE module, const char* name) {
    return module == nullptr ? nullptr
                             : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
