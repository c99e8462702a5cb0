// Stands in for the archiver, a document viewer or a web browser: appends its
// command line, one line in UTF-16, to the file that QEX_RECORD_FILE names.
#include <windows.h>

#include <string>

#include "sys/handles.h"

int main() {
    wchar_t path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"QEX_RECORD_FILE", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    UniqueHandle file(
        CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr));
    if (!file) return 1;
    std::wstring line = GetCommandLineW();
    line += L'\n';
    DWORD written = 0;
    return WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr) ? 0
                                                                                                                    : 1;
}
