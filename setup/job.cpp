#include "setup/job.h"

#include "lang/text.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/donedlg.h"
#include "setup/engine.h"
#include "setup/installersettings.h"
#include "setup/setupdlg.h"
#include "sys/journal.h"
#include "sys/log.h"
#include "sys/strings.h"
#include "ui/dialog.h"
#include "ui/ui.h"

int RunSetupJob(const SetupRun& run) {
    // One transaction for the job: the integration records its changes here
    // as well, and a setup that does not happen (cancelled, refused, or no
    // dialog) puts back everything the job changed, the installer's
    // settings file and the context-menu items chosen in the dialog too.
    ChangeJournal journal;
    // The installer's settings file governs the installation from the first
    // write on: what it keeps, withholds or sends to the file is so for the
    // setup as for every run after it, the removal and a repair included.
    if (CopyInstallerSettingsFile(run.installer)) ReloadSettingsFile();
    // Silent, nobody is there to see a window, and there may be no desktop
    // to show one on (a service, a server without one): none is created.
    SetupResult setup;
    SetupDialogRun dialogRun{run.extAll, run.msi, run.preset, &setup};
    INT_PTR result = SETUP_NO_DIALOG;
    if (run.silent) {
        setup = IntegrateSetup(SilentSetupOptions(run.preset.c_str(), run.extAll), run.msi);
        result = setup.outcome.Succeeded() ? SETUP_DONE : SETUP_REFUSED;
    } else {
        result = ShowDialog(L"SETUPDLG", nullptr, SetupDialogProc, reinterpret_cast<LPARAM>(&dialogRun));
    }
    // Each entry put back, or not, is in the log.
    if (result != SETUP_DONE && !journal.PutBack().Succeeded()) {
        LogLine(L"run", L"not everything the setup job changed could be put back");
    }
    // A dialog that could not be created wrote nothing: that is no success.
    if (result == SETUP_NO_DIALOG) {
        LogLine(L"run", L"the setup dialog could not be shown (error " + IntToText(GetLastError()) +
                            L"): nothing was integrated");
        return 1;
    }
    if (result == SETUP_REFUSED) {
        const DWORD error = setup.outcome.Error();
        // What was refused, for whoever must find the key or file: after
        // the advice about rights, where that is the likely cause.
        std::wstring message = RefusalText(setup);
        if (error == ERROR_ACCESS_DENIED) {
            LogLine(L"run", L"no rights to change the settings of Windows for all users: the setup was put back");
            message = GetText(IDS_ADMINREQUIRED) + (L"\r\n\r\n" + message);
        } else {
            LogLine(L"run", L"the setup failed with error " + IntToText(error) + L": it was put back");
        }
        ShowMessage(nullptr, message, GetText(IDS_UNINSTTITLE), MB_ICONERROR | MB_SETFOREGROUND);
        // The refusal's own error: access denied is what a deployment tool
        // can tell from a cancel.
        return static_cast<int>(error);
    }
    if (result != SETUP_DONE) {
        LogLine(L"run", L"the setup dialog was cancelled: nothing was integrated");
        return 1;
    }
    if (!run.msi && !run.silent) ShowDialog(L"DONEDLG", nullptr, DoneDialogProc, 0);
    return 0;
}
