#include "sys/environment.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <iterator>

#include "sys/handles.h"
#include "sys/strings.h"

namespace {

struct KnownFolder {
    int csidl;
    const KNOWNFOLDERID* id;
};

// The shell's folders the program asks for, by the CSIDL its callers name
// them with. The known-folder call hands out a path of any length, where
// the CSIDL one stops at MAX_PATH.
const KnownFolder KNOWN_FOLDERS[] = {
    {CSIDL_APPDATA, &FOLDERID_RoamingAppData},
    {CSIDL_DESKTOPDIRECTORY, &FOLDERID_Desktop},
    {CSIDL_COMMON_DESKTOPDIRECTORY, &FOLDERID_PublicDesktop},
    {CSIDL_STARTMENU, &FOLDERID_StartMenu},
    {CSIDL_COMMON_STARTMENU, &FOLDERID_CommonStartMenu},
    {CSIDL_PROGRAMS, &FOLDERID_Programs},
    {CSIDL_COMMON_PROGRAMS, &FOLDERID_CommonPrograms},
};

}  // namespace

bool GetSpecialFolder(std::wstring& path, int csidl) {
    const auto known = std::find_if(std::begin(KNOWN_FOLDERS), std::end(KNOWN_FOLDERS),
                                    [csidl](const KnownFolder& folder) { return folder.csidl == csidl; });
    // Owned whatever the call answers: it may allocate on failure too.
    CoTaskText found;
    if (known != std::end(KNOWN_FOLDERS) &&
        SHGetKnownFolderPath(*known->id, KF_FLAG_DEFAULT, nullptr, found.Out()) == S_OK && found &&
        found.Get()[0] != L'\0') {
        path = found.Get();
        return true;
    }
    path = L"unknown_folder";
    return false;
}

bool GetDesktopFolder(std::wstring& path) { return GetSpecialFolder(path, CSIDL_DESKTOPDIRECTORY); }

bool GetSystemFolder(std::wstring& path) {
    return CallForString([](wchar_t* buffer, DWORD capacity) { return GetSystemDirectoryW(buffer, capacity); }, path);
}

bool GetEnvironmentValue(const wchar_t* name, std::wstring& value) {
    return CallForString(
        [name](wchar_t* buffer, DWORD capacity) { return GetEnvironmentVariableW(name, buffer, capacity); }, value);
}

bool ExpandEnvironment(std::wstring& text) {
    // The text changes only once the whole expansion is in.
    return CallForString(
        [&text](wchar_t* buffer, DWORD capacity) { return ExpandEnvironmentStringsW(text.c_str(), buffer, capacity); },
        text, TextCount::WithTerminator);
}
