#include "setup/engine.h"

#include <functional>
#include <utility>
#include <vector>

#include "settings/store.h"
#include "setup/associations.h"
#include "setup/package.h"
#include "setup/shellext.h"
#include "setup/shortcuts.h"
#include "setup/uninstallentry.h"
#include "sys/filesys.h"
#include "sys/journal.h"
#include "sys/log.h"
#include "sys/refusal.h"
#include "sys/strings.h"

namespace {

// One step of a setup, with the name the log and a refusal's message give it.
struct Step {
    const wchar_t* name;
    std::function<Outcome()> run;
};

// Runs the steps in order until one is refused, and tells which one and
// what the system refused there. Only a noted refusal with the step's own
// error is its subject: one that the step went on past is not.
SetupResult RunSteps(const std::vector<Step>& steps) {
    SetupResult result;
    for (const Step& step : steps) {
        const RefusalRecord record;
        if (result.outcome.Merge(step.run()).Succeeded()) continue;
        result.step = step.name;
        if (record.Error() == result.outcome.Error()) result.subject = record.Subject();
        break;
    }
    return result;
}

std::vector<Step> IntegrationSteps(const SetupOptions& options) {
    return {
        // The first machine-wide write tells whether the user may change the
        // machine's settings at all.
        {L"the application path", [] { return RegisterAppPath(Act::Write); }},
        {L"the record of the integration", [] { return RecordIntegration(); }},
        {L"the shell extension", [&] { return RegisterShellExtensions(Act::Write, options); }},
        {L"the file associations", [&] { return AssociateTypes(options); }},
        {L"the archiver's file classes", [] { return RegisterFileClasses(L"", L""); }},
        {L"the shortcuts",
         [&] {
             std::wstring icon;
             GetStringValue(HKEY_CURRENT_USER, L"Interface\\Themes", L"ShellExtIcon", icon, L"");
             if (!icon.empty() && !FileExists(icon)) icon.clear();
             return UpdateShortcuts(options, icon);
         }},
    };
}

}  // namespace

std::wstring RefusalText(const SetupResult& result) {
    std::wstring text = L"The setup was refused at " + result.step;
    if (!result.subject.empty()) text += L":\r\n" + result.subject;
    return text + L"\r\n\r\n" + SystemErrorText(result.outcome.Error());
}

Outcome ApplyIntegration(const SetupOptions& options) { return RunSteps(IntegrationSteps(options)).outcome; }

SetupResult IntegrateSetup(const SetupOptions& options, bool msi) {
    SetupResult result;
    {
        ChangeJournal journal;
        std::vector<Step> steps = {{L"the setup choices", [&] { return WriteSetupOptions(options); }}};
        for (Step& step : IntegrationSteps(options)) steps.push_back(std::move(step));
        steps.insert(steps.end(),
                     {
                         {L"the archiver's setting RemShown", [] { return DeleteRemShown(); }},
                         {L"the uninstall entry",
                          [&] { return msi ? Outcome::NothingToDo() : RegisterUninstallEntry(Act::Write); }},
                         // ".ace" is no longer an association type: one that still points to
                         // us goes back to its previous owner.
                         {L"giving .ace back", [] { return ReleaseExtension(L".ace"); }},
                     });
        result = RunSteps(steps);
        if (!result.outcome.Succeeded()) {
            LogLine(L"run", LinesJoined(RefusalText(result)) + L" (error " + IntToText(result.outcome.Error()) +
                                L"): everything the setup changed is put back");
            // The settings store's changes are recorded with the rest, and
            // go back with them.
            const Outcome putBack = journal.PutBack();
            if (!putBack.Succeeded()) {
                LogLine(L"run", L"not everything could be put back (first error " + IntToText(putBack.Error()) + L")");
            }
            return result;
        }
    }
    // The package installer's own changes are its to undo, so it runs, to
    // install or to remove the package, once nothing can fail any more. The
    // classic extension serves whatever it does; its outcome is in the log,
    // and only its success is recorded.
    (void)SettleShellExtensionPackage(options);
    return result;
}

SetupOptions SilentSetupOptions(const wchar_t* preset, bool extAll) {
    SetupOptions options = ReadSetupOptions();
    ApplyPresetString(preset, options);
    options.extAll = extAll;
    return options;
}
