// A static program that shows one dialog and ends when it is closed: the
// baselines of "setup dialog ready", built twice (scripts/bench.sh):
//   onebutton.exe  the least a dialog takes: a dialog with one button, under
//                  the manifest of uninstall.exe (onebutton.rc);
//   setupdlg.exe   the setup dialog by itself: the resources of
//                  uninstall.exe, the rich-edit module loaded from the system
//                  folder (RICH_EDIT) and the SETUPDLG template, nothing else.
// DIALOG names the template.
#include <windows.h>

namespace {

INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
#ifdef RICH_EDIT
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH - 20);
    if (length == 0 || length >= MAX_PATH - 20) return 1;
    lstrcpyW(path + length, L"\\riched20.dll");
    if (LoadLibraryW(path) == nullptr) return 1;
#endif
    return static_cast<int>(DialogBoxParamW(instance, DIALOG, nullptr, Procedure, 0));
}
