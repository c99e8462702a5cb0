#pragma once
// A stand-in's own command line, split as a C runtime splits it; empty when
// the system cannot split it.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

inline std::vector<std::wstring> CommandLineArguments() {
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (split == nullptr) return {};
    std::vector<std::wstring> arguments(split, split + count);
    LocalFree(split);
    return arguments;
}
