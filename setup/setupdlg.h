#pragma once
// The integration settings dialog: it collects the options and, on OK, has
// the engine apply them.
#include <windows.h>

#include <string>

#include "setup/engine.h"
#include "setup/options.h"

// How the setup dialog ends: EndDialog's result, and what DialogBoxParamW
// gives back.
constexpr INT_PTR SETUP_CANCELLED = 0;
constexpr INT_PTR SETUP_DONE = 1;
constexpr INT_PTR SETUP_REFUSED = 2;  // refused part-way, and put back
constexpr INT_PTR SETUP_NO_DIALOG = -1;

// What the dialog takes from the job, and where it leaves what the setup
// came to.
struct SetupDialogRun {
    bool extAll = false;
    bool msi = false;     // an installer package keeps the entry in the installed programs
    std::wstring preset;  // ticks over the stored choices, as -init gives them
    // None in a run that only shows the dialog.
    SetupResult* result = nullptr;
};

// Windows calls dialog procedures, and nothing may unwind through it: an
// exception that reaches one ends the process there.
// Created with a pointer to the SetupDialogRun as the parameter; null is a
// run without switches.
INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
