#include "app/entry.h"

#include <ole2.h>

#include "app/switches.h"
#include "lang/text.h"
#include "remove/script.h"
#include "remove/uninstall.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/job.h"
#include "setup/uninstallentry.h"
#include "sys/access.h"
#include "sys/environment.h"
#include "sys/handles.h"
#include "sys/libraries.h"
#include "sys/log.h"
#include "sys/logfile.h"
#include "sys/paths.h"
#include "sys/runlock.h"
#include "sys/starter.h"
#include "sys/strings.h"
#include "sys/version.h"
#include "ui/ui.h"

namespace {

constexpr DWORD SFXCMD_CAPACITY = 1024;

// Exceptions raised in timer callbacks must reach us, not vanish in the system.
void StopTimerExceptionSuppression() {
    BOOL suppress = FALSE;
    SetUserObjectInformationW(GetCurrentProcess(), UOI_TIMERPROC_EXCEPTION_SUPPRESSION, &suppress, sizeof(suppress));
}

// The run's log starts with what an administrator reading it later needs
// to know about the run.
void LogRunStart() {
    const unsigned windows = WindowsVersion();
    std::wstring text;
    LogLine(L"run", FormatText(text, L"Zelvox uninstall %s", VersionText()));
    LogLine(L"run", L"command line: " + std::wstring(GetCommandLineW()));
    LogLine(L"run", std::wstring(L"elevated: ") + (IsElevated() ? L"yes" : L"no"));
    LogLine(L"run", FormatText(text, L"Windows %u.%u, build %u", windows >> 8, windows & 0xFF, WindowsBuild()));
}

// Where the program lies, for whoever removed the rest of the installation
// by other means.
void ShowRemovalWarning() {
    std::wstring detail;
    FormatText(detail, GetText(IDS_UNINSTALLSHOULDDELETE), GetModulePath());
    const std::wstring text = std::wstring(GetText(IDS_UNINSTALLCOMPLETED)) + L"\n" + detail;
    ShowMessage(nullptr, text, GetText(IDS_UNINSTALLQEX), MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// The switches from the installer's variable, then the command line's onto
// them; the installer's own part only when it started this run.
Switches ReadSwitches() {
    wchar_t sfxcmd[SFXCMD_CAPACITY];
    sfxcmd[0] = L'\0';
    // A value that does not fit leaves the buffer undefined: take it as empty.
    if (GetEnvironmentVariableW(L"sfxcmd", sfxcmd, SFXCMD_CAPACITY) >= SFXCMD_CAPACITY) sfxcmd[0] = L'\0';
    const Switches parsed = ParseSwitches(false, GetCommandLineW(), ParseSwitches(true, sfxcmd));
    std::wstring sfxname;
    GetEnvironmentValue(L"sfxname", sfxname);
    const StarterCheck check = sfxname.empty()
                                   ? StarterCheck::NotNamed
                                   : CheckStartedBy(sfxname, ParentProcessId(), ProcessStartTime(GetCurrentProcess()));
    return TakeInstaller(parsed, sfxname, check);
}

// "/LOG" without a path: a new file in the temporary folder the run keeps
// its own files in (the system's, when elevated), named so that runs never
// meet.
std::wstring TemporaryLogPath() {
    std::wstring folder;
    ScriptTempFolder(folder);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::wstring name;
    FormatText(name, L"Zelvox-%04u%02u%02u-%02u%02u%02u-%u.log", now.wYear, now.wMonth, now.wDay, now.wHour,
               now.wMinute, now.wSecond, GetCurrentProcessId());
    return folder + name;
}

// The run's answer to "/?": what the switches do and what the exit codes
// mean. A silent run shows nothing.
void ShowSwitchHelp() {
    ShowMessage(nullptr, GetText(IDS_SWITCHHELP), GetText(IDS_UNINSTTITLE), MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// Whether the run would wait for somebody's answer in a window.
bool WouldAsk(const Switches& switches) {
    if (switches.silentLevel == 1) return false;
    return switches.setup || switches.removal || switches.warning || switches.help;
}

}  // namespace

int RunProgram(HINSTANCE instance) {
    HardenDllSearch();
    StopTimerExceptionSuppression();
    LoadLanguageModule(instance);
    LoadLanguageFile(L"uninstall.lng");

    // Only a successful initialisation (S_FALSE too) is to be undone.
    const bool comReady = SUCCEEDED(OleInitialize(nullptr));
    UniqueModule richEdit(LoadSystemLibrary(L"riched20.dll"));
    LoadProgramIcon();
    // The title font is made when the completion dialog first needs it: the
    // setup dialog, which people wait for, does not.

    const Switches switches = ReadSwitches();
    const std::wstring logPath = switches.logPath.empty() && switches.logToTemp ? TemporaryLogPath() : switches.logPath;
    if (!logPath.empty() && OpenRunLog(logPath)) LogRunStart();
    if (!switches.installer.empty()) LogLine(L"run", L"started by the installer " + switches.installer);
    if (!switches.installerIgnored.empty()) LogLine(L"run", switches.installerIgnored);
    if (switches.silentLevel == 1) SilenceMessages();
    for (const std::wstring& unknown : switches.unknownSwitches) LogLine(L"run", L"unknown switch " + unknown);
    // Where nobody can answer, a dialog would wait for ever: the run ends as
    // one whose dialog was not shown, before it changes anything.
    const bool nobodyToAsk = WouldAsk(switches) && !SomeoneCanAnswer();
    const bool job = (switches.setup || switches.removal) && !switches.help && !nobodyToAsk;
    // Taken before the settings file is read: a run that waits its turn
    // reads and writes nothing.
    const RunLock lock = job ? RunLock::Take() : RunLock();

    int exitCode = ERROR_SUCCESS;
    bool proceeded = false;
    if (nobodyToAsk) {
        LogLine(L"run",
                L"nobody can answer a dialog in this window station (not interactive): nothing was done; "
                L"run it silently (/S) instead");
        exitCode = 1;
    } else if (switches.help) {
        ShowSwitchHelp();
    } else if (job && !lock.Held()) {
        LogLine(L"run", L"another setup or removal is running: nothing was done");
        ShowMessage(nullptr, GetText(IDS_ALREADYRUNNING), GetText(IDS_UNINSTTITLE), MB_ICONWARNING | MB_SETFOREGROUND);
        exitCode = ERROR_INSTALL_ALREADY_RUNNING;
    } else {
        proceeded = true;
        if (switches.wait) Sleep(2000);
        if (switches.warning) ShowRemovalWarning();
        // Every run writes the ini file back at its end, also one that runs
        // no job.
        LoadSettingsFile();
        if (switches.setup) {
            exitCode = RunSetupJob(
                {switches.silentLevel == 1, switches.extAll, switches.msi, switches.preset, switches.installer});
        } else if (switches.removal) {
            exitCode = RunUninstall(
                {switches.silentLevel, switches.msi, switches.closeApplications, switches.forceCloseApplications});
        } else if (!switches.unknownSwitches.empty()) {
            // Whoever started us asked for something this program does not do.
            LogLine(L"run", L"no job was run: the command line holds a switch this program does not know");
            exitCode = ERROR_INVALID_COMMAND_LINE;
        }
    }

    richEdit.Reset();
    if (comReady) OleUninitialize();
    DeleteTitleFont();
    // The removal has had its last word on the file already: this writes
    // nothing then. A run that stopped before its job changes nothing.
    if (proceeded) SaveSettingsFile();
    ReleaseLanguage();
    LogLine(L"run", L"exit code " + IntToText(exitCode));
    CloseRunLog();
    return exitCode;
}
