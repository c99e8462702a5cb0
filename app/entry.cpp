#include "app/entry.h"

#include <ole2.h>

#include <cstdlib>

#include "app/runmode.h"
#include "app/switches.h"
#include "lang/text.h"
#include "remove/uninstall.h"
#include "settings/store.h"
#include "setup/setupdlg.h"
#include "sys/handles.h"
#include "sys/libraries.h"
#include "ui/ui.h"

namespace {

constexpr DWORD SFXCMD_CAPACITY = 1024;

// Exceptions raised in timer callbacks must reach us, not vanish in the system.
void StopTimerExceptionSuppression() {
    BOOL suppress = FALSE;
    SetUserObjectInformationW(GetCurrentProcess(), UOI_TIMERPROC_EXCEPTION_SUPPRESSION, &suppress, sizeof(suppress));
}

}  // namespace

int RunProgram(HINSTANCE instance) {
    HardenDllSearch();
    StopTimerExceptionSuppression();
    LoadLanguageModule(instance);
    LoadLanguageFile(L"uninstall.lng");
    // Released at process exit; a text asked for after that is still found.
    std::atexit(ReleaseLanguage);

    // Only a successful initialisation (S_FALSE too) is to be undone.
    const bool comReady = SUCCEEDED(OleInitialize(nullptr));
    UniqueModule richEdit(LoadSystemLibrary(L"riched20.dll"));
    LoadProgramIcon();
    // The title font is made when the completion dialog first needs it: the
    // setup dialog, which people wait for, does not.

    bool setupRequested = false;
    bool uninstallRequested = false;
    wchar_t sfxcmd[SFXCMD_CAPACITY];
    sfxcmd[0] = L'\0';
    // A value that does not fit leaves the buffer undefined: take it as empty.
    if (GetEnvironmentVariableW(L"sfxcmd", sfxcmd, SFXCMD_CAPACITY) >= SFXCMD_CAPACITY) sfxcmd[0] = L'\0';
    ParseSwitches(true, sfxcmd, setupRequested, uninstallRequested);
    ParseSwitches(false, GetCommandLineW(), setupRequested, uninstallRequested);
    // Every run writes the ini file back at exit, also one that runs no job.
    LoadSettingsFile();

    if (setupRequested) RunSetupJob();
    if (uninstallRequested) RunUninstall();

    richEdit.Reset();
    if (comReady) OleUninitialize();
    DeleteTitleFont();
    return RunMode.ExitCode;
}
