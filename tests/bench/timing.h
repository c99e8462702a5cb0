#pragma once
// Clock, median and timed runs of the benchmark programs.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

inline double NowMs() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds from the start of the process to its end, in the folder
// given (or this process's); negative when it could not be started.
inline double TimeRun(const std::wstring& commandLine, const std::wstring& folder = L"") {
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    const double start = NowMs();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        return -1;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    const double elapsed = NowMs() - start;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return elapsed;
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// False, with a word on the error output, when the folder is still there.
inline bool Gone(const std::wstring& folder) {
    if (!Exists(folder)) return true;
    std::fwprintf(stderr, L"removal: %ls is still there\n", folder.c_str());
    return false;
}

// "uninstall.exe /S" of the installation in the folder, timed from its start
// to its end; then its self-removal script, which deletes the program and
// the folder about two seconds after the program has ended, is waited for.
// complete becomes false when the folder is left behind.
inline double Uninstall(const std::wstring& folder, bool& complete) {
    const double elapsed = TimeRun(L"\"" + folder + L"\\uninstall.exe\" /S", folder);
    for (int waited = 0; Exists(folder) && waited < 30000; waited += 100) Sleep(100);
    complete = Gone(folder) && complete;
    return elapsed;
}
