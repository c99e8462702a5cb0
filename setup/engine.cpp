#include "setup/engine.h"

#include <functional>

#include "settings/store.h"
#include "setup/associations.h"
#include "setup/done.h"
#include "setup/package.h"
#include "setup/shellext.h"
#include "setup/shortcuts.h"
#include "sys/filesys.h"
#include "sys/journal.h"
#include "sys/log.h"
#include "sys/strings.h"
#include "sys/version.h"

namespace {

// Runs the steps in order until one is refused.
Outcome RunSteps(std::initializer_list<std::function<Outcome()>> steps) {
    Outcome outcome = Outcome::NothingToDo();
    for (const auto& step : steps) {
        if (!outcome.Merge(step()).Succeeded()) break;
    }
    return outcome;
}

}  // namespace

Outcome ApplyIntegration(const SetupOptions& options) {
    return RunSteps({
        // The first machine-wide write tells whether the user may change the
        // machine's settings at all.
        [] { return RegisterAppPath(Act::Write); },
        [] { return RecordIntegration(); },
        [&] { return RegisterShellExtensions(Act::Write, options); },
        [&] { return AssociateTypes(options); },
        [] { return RegisterFileClasses(L"", L""); },
        [&] {
            std::wstring icon;
            GetStringValue(HKEY_CURRENT_USER, L"Interface\\Themes", L"ShellExtIcon", icon, L"");
            if (!icon.empty() && !FileExists(icon)) icon.clear();
            return UpdateShortcuts(options, icon);
        },
    });
}

Outcome IntegrateSetup(const SetupOptions& options, bool msi) {
    ChangeJournal journal;
    const Outcome outcome = RunSteps({
        [&] { return WriteSetupOptions(options); },
        [&] { return ApplyIntegration(options); },
        [] { return DeleteRemShown(); },
        [&] { return msi ? Outcome::NothingToDo() : RegisterUninstallEntry(Act::Write); },
        // ".ace" is no longer an association type: one that still points to
        // us goes back to its previous owner.
        [] { return ReleaseExtension(L".ace"); },
    });
    if (!outcome.Succeeded()) {
        LogLine(L"run", L"the setup was refused (error " + IntToText(outcome.Error()) +
                            L"): everything it changed is put back");
        const Outcome putBack = journal.PutBack();
        if (!putBack.Succeeded()) {
            LogLine(L"run", L"not everything could be put back (first error " + IntToText(putBack.Error()) + L")");
        }
        // What the settings file took is dropped with the rest.
        ReloadSettingsFile();
        return outcome;
    }
    // The package installer's own changes are its to undo, so it runs once
    // nothing can fail any more. The classic extension serves whatever it
    // does; its outcome is in the log, and only its success is recorded.
    if (options.ShellExt && IsWindows11()) (void)RunShellExtensionPackage(true, options.ExtAll);
    return outcome;
}

SetupOptions SilentSetupOptions(const wchar_t* preset, bool extAll) {
    SetupOptions options = ReadSetupOptions();
    ApplyPresetString(preset, options);
    options.ExtAll = extAll;
    return options;
}
