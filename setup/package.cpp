#include "setup/package.h"

#include <windows.h>
#include <shellapi.h>

#include "settings/store.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/paths.h"

namespace {

constexpr wchar_t PACKAGE_FILE[] = L"QexExtPackage.msix";
constexpr wchar_t INSTALLER_FILE[] = L"QexExtInstaller.exe";
// A package installer that hangs must not hold the removal for longer.
constexpr DWORD UNINSTALL_WAIT_MS = 20000;

}  // namespace

void RunShellExtensionPackage(bool install, bool extAll) {
    if (!IsIntegrationEnabled()) return;
    if (!FileExists(PathBesideModule(PACKAGE_FILE))) return;
    const std::wstring installer = PathBesideModule(INSTALLER_FILE);
    if (!FileExists(installer)) return;

    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // No error box of the shell: a failed start is ignored, also in silent runs.
    info.fMask = SEE_MASK_FLAG_NO_UI | (install ? 0 : SEE_MASK_NOCLOSEPROCESS);
    info.lpFile = installer.c_str();
    info.lpParameters = install ? (extAll ? L"-install -extall" : L"-install") : L"-Uninstall";
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info) && !install) {
        UniqueHandle process(info.hProcess);
        if (process) WaitForSingleObject(process.Get(), UNINSTALL_WAIT_MS);
    }

    SetDword(L"Setup", L"NewContextMenu", install ? 1 : 0);
}
