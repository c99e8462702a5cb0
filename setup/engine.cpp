#include "setup/engine.h"

#include "settings/store.h"
#include "setup/associations.h"
#include "setup/done.h"
#include "setup/package.h"
#include "setup/shellext.h"
#include "setup/shortcuts.h"
#include "sys/filesys.h"
#include "sys/version.h"

bool ApplyIntegration(const SetupOptions& options) {
    // The classic extension below serves whatever the package installer does;
    // its outcome is in the log, and only its success is recorded.
    if (options.ShellExt && IsWindows11()) (void)RunShellExtensionPackage(true, options.ExtAll);
    if (!RegisterAppPath(Act::Write)) return false;
    RegisterShellExtensions(false, options);
    AssociateTypes(options);
    if (!RegisterFileClasses(L"", L"")) return false;

    std::wstring icon;
    GetStringValue(HKEY_CURRENT_USER, L"Interface\\Themes", L"ShellExtIcon", icon, L"");
    if (!icon.empty() && !FileExists(icon)) icon.clear();
    UpdateShortcuts(options, icon);
    return true;
}

SetupOutcome IntegrateSetup(const SetupOptions& options, bool msi) {
    WriteSetupOptions(options);
    // Refused the machine's settings, the integration stopped: no uninstall
    // entry may then claim an installation.
    if (!ApplyIntegration(options)) return SetupOutcome::Refused;
    DeleteRemShown();
    if (!msi) RegisterUninstallEntry(Act::Write);
    // ".ace" is no longer an association type: one that still points to us
    // goes back to its previous owner.
    ReleaseExtension(L".ace");
    return SetupOutcome::Done;
}

SetupOptions SilentSetupOptions(const wchar_t* preset, bool extAll) {
    SetupOptions options = ReadSetupOptions();
    ApplyPresetString(preset, options);
    options.ExtAll = extAll;
    return options;
}
