// The floor of a listed removal: one bare pass over the installation's list,
// each entry given to DeleteFileW and, when that fails, to RemoveDirectoryW,
// with no check of any kind. Run in the installation folder, as the removal
// is; it removes neither the list nor itself.
//   floor.exe
#include <windows.h>

#include <cstdio>
#include <cstring>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    FILE* list = _wfopen(L"Uninstall.lst", L"rb");
    if (list == nullptr) return 1;
    char line[1024];
    wchar_t name[1024];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        size_t length = std::strlen(line);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r' || line[length - 1] == ' ')) {
            line[--length] = '\0';
        }
        if (length == 0 || MultiByteToWideChar(CP_ACP, 0, line, -1, name, 1024) == 0) continue;
        if (!DeleteFileW(name)) RemoveDirectoryW(name);
    }
    std::fclose(list);
    return 0;
}
