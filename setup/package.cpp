#include "setup/package.h"

#include <windows.h>
#include <shellapi.h>

#include "settings/store.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/strings.h"
#include "sys/version.h"
#include "ui/ui.h"

namespace {

constexpr wchar_t PACKAGE_FILE[] = L"QexExtPackage.msix";
constexpr wchar_t INSTALLER_FILE[] = L"QexExtInstaller.exe";
// A package installer that hangs must not hold setup or the removal for longer.
constexpr DWORD INSTALLER_WAIT_MS = 20000;

}  // namespace

PackageOutcome RunShellExtensionPackage(bool install, bool extAll) {
    if (!IsIntegrationEnabled()) return PackageOutcome::Skipped;
    if (!FileExists(PathBesideModule(PACKAGE_FILE))) return PackageOutcome::Skipped;
    const std::wstring installer = PathBesideModule(INSTALLER_FILE);
    if (!FileExists(installer)) return PackageOutcome::Skipped;

    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // No error box of the shell: the log tells what went wrong.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpFile = installer.c_str();
    info.lpParameters = install ? (extAll ? L"-install -extall" : L"-install") : L"-Uninstall";
    // Nobody is there to see it in a silent run.
    info.nShow = MessagesSilenced() ? SW_HIDE : SW_SHOWNORMAL;
    const std::wstring command = installer + L" " + info.lpParameters;
    if (!ShellExecuteExW(&info)) {
        LogLine(L"package", L"could not start " + command + L" - error " + IntToText(GetLastError()));
        return PackageOutcome::NotStarted;
    }
    const UniqueHandle process(info.hProcess);
    if (!process) {
        LogLine(L"package", L"started " + command + L" without a handle to wait for");
        return PackageOutcome::NotStarted;
    }
    if (WaitForSingleObject(process.Get(), INSTALLER_WAIT_MS) != WAIT_OBJECT_0) {
        LogLine(L"package", command + L" had not ended after " + IntToText(INSTALLER_WAIT_MS / 1000) + L" seconds");
        return PackageOutcome::TimedOut;
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.Get(), &exitCode)) exitCode = GetLastError();
    LogLine(L"package", command + L" ended with exit code " + IntToText(exitCode));
    if (exitCode != 0) return PackageOutcome::Failed;
    // A refused record is in the log; the package is in place all the same.
    (void)SetDword(L"Setup", L"NewContextMenu", install ? 1 : 0);
    return PackageOutcome::Succeeded;
}

PackageOutcome SettleShellExtensionPackage(const SetupOptions& options) {
    if (!IsWindows11()) return PackageOutcome::Skipped;
    return RunShellExtensionPackage(options.shellExt, options.extAll);
}
