// What start-up costs before the program's own work: a static Win32 GUI
// program that imports the system libraries uninstall.exe imports and takes
// the same start-up steps (COM, the rich-edit module and an icon), then
// returns.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <shlobj.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    // Never true: it only makes the program import what uninstall.exe imports.
    if (commandLine == nullptr) {
        SHGetFolderPathW(nullptr, 0, nullptr, 0, nullptr);
        SysFreeString(nullptr);
        RegCloseKey(nullptr);
        DeleteObject(nullptr);
    }
    const bool com = SUCCEEDED(OleInitialize(nullptr));
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH - 20);
    lstrcpyW(path + length, L"\\riched20.dll");
    HMODULE richEdit = LoadLibraryW(path);
    LoadIconW(nullptr, IDI_APPLICATION);
    if (richEdit != nullptr) FreeLibrary(richEdit);
    if (com) OleUninitialize();
    return 0;
}
