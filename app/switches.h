#pragma once
// The command-line tokenizer and the two switch passes.
#include <string>
#include <vector>

#include "sys/starter.h"

// The longest preset (-init...) taken; the rest is dropped.
constexpr size_t PRESET_LENGTH_LIMIT = 39;

// What the switches ask of the run. Nothing is done while they are read.
struct Switches {
    int silentLevel = 0;  // only 1 silences; 2 reaches the removal script
    bool extAll = false;
    bool msi = false;     // an installer package owns the entries of the installed programs; not counted
    std::wstring preset;  // the setup dialog's ticks, over the stored ones
    bool setup = false;
    bool removal = false;    // the command line holds no counted switch
    bool wait = false;       // two seconds before anything else
    bool warning = false;    // tell where the program is that the removal left
    std::wstring logPath;    // where the run's log goes; empty: no log
    bool logToTemp = false;  // "/LOG" without a path: a new log in the run's temporary folder
    bool help = false;       // show the switches and exit codes, run no job
    // The removal closes the programs that keep the installation's files in
    // use without asking (/CLOSEAPPLICATIONS), and ends those that do not
    // close (/FORCECLOSEAPPLICATIONS, which implies the first). Not counted.
    bool closeApplications = false;
    bool forceCloseApplications = false;
    // The installer's own log, from "sfxcmd": it names it for the setup it
    // runs. Any of the user's processes can set the variable for the user's
    // elevated runs, so no other run takes it, and that one only when the
    // installer started it (TakeInstaller).
    std::wstring installerLogPath;
    // The installer that started this run, as "sfxname" names it; empty
    // unless TakeInstaller found that it did.
    std::wstring installer;
    // What of the installer's variables the run did not take, and why: a
    // line for the log.
    std::wstring installerIgnored;
    // Switches of the command line that name nothing this program knows, as
    // written: a deployment that adds one must not read a run that did nothing
    // as done.
    std::vector<std::wstring> unknownSwitches;
};

bool NextArgument(const wchar_t* text, size_t& position, std::wstring& argument);

// One pass over one text, onto what an earlier pass found. The command-line
// pass skips the program's own path at its start, which is never a switch,
// also when it is unquoted and holds blanks. A first argument that names
// something else is skipped too, unless it begins with "-" or "/": then it
// is the first switch. The installer's pass ("sfxcmd") takes only the
// silent level, -extall and the log, which TakeInstaller may take. Neither
// -msi, the silent level, the log nor a switch that deployment templates add
// and that changes nothing here is counted: -msi alone is the removal an
// installer package runs, and /VERYSILENT alone the silent removal.
Switches ParseSwitches(bool sfxcmdPass, const wchar_t* text, Switches switches = {});

// The installer's own part of the switches, once check has told whether the
// file that "sfxname" names started this run: then it is the run's installer
// (whose settings file setup takes), and its log is a setup's log unless the
// command line names one. Otherwise neither counts, and installerIgnored
// says what was left and why. Its silent level and -extall count either way.
Switches TakeInstaller(Switches switches, const std::wstring& sfxname, StarterCheck check);
