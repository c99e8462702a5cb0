#pragma once
// The command-line tokenizer and the two switch passes.
#include <string>

// The longest preset (-init...) taken; the rest is dropped.
constexpr size_t PRESET_LENGTH_LIMIT = 39;

// What the switches ask of the run. Nothing is done while they are read.
struct Switches {
    int silentLevel = 0;  // only 1 silences; 2 reaches the removal script
    bool extAll = false;
    bool msi = false;     // an installer package owns the entries of the installed programs
    std::wstring preset;  // the setup dialog's ticks, over the stored ones
    bool setup = false;
    bool removal = false;  // the command line holds no counted switch
    bool wait = false;     // two seconds before anything else
    bool warning = false;  // tell where the program is that the removal left
    std::wstring logPath;  // where the run's log goes; empty: no log
};

bool NextArgument(const wchar_t* text, size_t& position, std::wstring& argument);

// One pass over one text, onto what an earlier pass found. The command-line
// pass skips the program's own path at its start, which is never a switch,
// also when it is unquoted and holds blanks. A first argument that names
// something else is skipped too, unless it begins with "-" or "/": then it
// is the first switch. The installer's pass ("sfxcmd") takes only the
// silent level, -extall and the log.
Switches ParseSwitches(bool sfxcmdPass, const wchar_t* text, Switches switches = {});
