#include "sys/environment.h"

#include <windows.h>
#include <shlobj.h>

#include "sys/strings.h"

bool GetSpecialFolder(std::wstring& path, int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) == S_OK) {
        path = buffer;
        return true;
    }
    path = L"unknown_folder";
    return false;
}

bool GetDesktopFolder(std::wstring& path) { return GetSpecialFolder(path, CSIDL_DESKTOPDIRECTORY); }

bool GetEnvironmentText(const wchar_t* name, std::wstring& value) {
    return CallForText([name](wchar_t* buffer, DWORD capacity) { return GetEnvironmentVariableW(name, buffer, capacity); },
                       value);
}

bool ExpandEnvironment(std::wstring& text) {
    // The text changes only once the whole expansion is in.
    return CallForText(
        [&text](wchar_t* buffer, DWORD capacity) { return ExpandEnvironmentStringsW(text.c_str(), buffer, capacity); },
        text, TextCount::WithTerminator);
}
