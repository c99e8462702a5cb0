// Stands in for the archiver's package installer: appends its arguments as
// one line to "QexExtInstaller.log" beside itself. With a file
// "QexExtInstaller.hang" beside it, it then waits until the event
// "QexExtInstaller.Release" is set, as an installer that never ends; with a
// file "QexExtInstaller.fail" it ends with exit code 3, as a failed
// installation. It writes the show command it was started with into
// "QexExtInstaller.shown".
#include <windows.h>

#include <string>

#include "sys/handles.h"

namespace {

std::wstring BesideSelf(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"";
    std::wstring result(path, length);
    result.resize(result.find_last_of(L'\\') + 1);
    return result + name;
}

// The command line without the program's own name.
std::wstring Arguments() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p > L' ') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

}  // namespace

int main() {
    std::wstring line = Arguments() + L"\r\n";
    {
        UniqueHandle log(CreateFileW(BesideSelf(L"QexExtInstaller.log").c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr));
        if (!log) return 2;
        DWORD written = 0;
        WriteFile(log.Get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
    }

    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        GetStartupInfoW(&startup);
        const std::string shown = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? std::to_string(startup.wShowWindow)
                                                                                : std::string("default");
        UniqueHandle file(CreateFileW(BesideSelf(L"QexExtInstaller.shown").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        if (file) WriteFile(file.Get(), shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
    }
    if (GetFileAttributesW(BesideSelf(L"QexExtInstaller.fail").c_str()) != INVALID_FILE_ATTRIBUTES) return 3;
    if (GetFileAttributesW(BesideSelf(L"QexExtInstaller.hang").c_str()) != INVALID_FILE_ATTRIBUTES) {
        UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, L"QexExtInstaller.Release"));
        if (release) WaitForSingleObject(release.Get(), INFINITE);
    }
    return 0;
}
