#include "sys/libraries.h"

#include "sys/environment.h"
#include "sys/paths.h"

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
    // The system folder only, for the library and for every library it
    // brings in after it.
    if (HMODULE module = LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
    // Systems that predate the flag refuse it: there, the full path.
    if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    std::wstring folder;
    if (!GetSystemFolder(folder)) return nullptr;
    return LoadLibraryW(JoinPath(folder, fileName).c_str());
}

void HardenDllSearch() {
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (kernel == nullptr) return;
    // Every library this process loads from now on, and every library those
    // bring in or load later, comes from the system folder: never from the
    // program's own folder, which may be one that others can write.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const auto setDefaultDirectories =
        SystemFunction<SetDefaultDllDirectoriesFunction>(kernel, "SetDefaultDllDirectories");
    if (setDefaultDirectories != nullptr && setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    // Without that call, at least not the current folder.
    using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCWSTR);
    const auto setDllDirectory = SystemFunction<SetDllDirectoryFunction>(kernel, "SetDllDirectoryW");
    if (setDllDirectory != nullptr) setDllDirectory(L"");
}
