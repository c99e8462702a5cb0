// What start-up costs before the program's own work: a static Win32 GUI
// program that starts the system libraries uninstall.exe starts (the
// display, COM, the rich-edit module, the shell's folders, an icon and a
// font) and returns.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HDC screen = GetDC(nullptr);
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    const bool com = SUCCEEDED(OleInitialize(nullptr));
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH - 20);
    lstrcpyW(path + length, L"\\riched20.dll");
    HMODULE richEdit = LoadLibraryW(path);
    LoadIconW(nullptr, IDI_APPLICATION);
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"MS Shell Dlg");
    LPITEMIDLIST folder = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &folder))) CoTaskMemFree(folder);
    if (font != nullptr) DeleteObject(font);
    if (richEdit != nullptr) FreeLibrary(richEdit);
    if (com) OleUninitialize();
    return 0;
}
