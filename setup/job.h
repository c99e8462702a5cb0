#pragma once
// The setup job of the run: the installer's settings file, the setup
// dialog (or the silent options) and the integration, then the completion
// dialog.
#include <string>

// What the setup job takes from the switches.
struct SetupRun {
    bool silent = false;  // no window at all: the stored choices and the preset
    bool extAll = false;
    bool msi = false;        // an installer package keeps the entry in the installed programs
    std::wstring preset;     // ticks over the stored choices, as -init gives them
    std::wstring installer;  // the installer that started the run, when it did: its settings file is taken
};

// One transaction: all but 0 put back everything the job changed. Returns
// the exit code: 0 done, 1 cancelled or no dialog, 5 no rights on the
// machine's settings, another Win32 error for another refusal.
int RunSetupJob(const SetupRun& run);
