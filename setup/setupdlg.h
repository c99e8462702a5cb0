#pragma once
// The setup job: the integration settings dialog, the context-menu items
// dialog and the integration sequence that OK runs.
#include <windows.h>

#include <string>

#include "setup/engine.h"
#include "setup/options.h"

// What the setup job takes from the switches.
struct SetupRun {
    bool silent = false;  // no window at all: the stored choices and the preset
    bool extAll = false;
    bool msi = false;     // an installer package keeps the entry in the installed programs
    std::wstring preset;  // ticks over the stored choices, as -init gives them
    std::wstring installer;  // the installer that started the run, when it did: its settings file is taken
    // Where the dialog's OK leaves what the setup came to; none in a run
    // that only shows the dialog.
    SetupResult* result = nullptr;
};

// A classic context-menu item: an integer under "Setup\MenuItems".
struct ContextMenuItem {
    const wchar_t* value;
    int control;
    DWORD defaultValue;
    bool hiddenWithTopItems;  // its top-level twin decides it while top-level items are offered
};

// A top-level item of the newer Windows context menu: an integer under
// "Setup\TopMenuItems". The menu shows one item of a group at most.
struct TopMenuItem {
    const wchar_t* value;
    int control;
    DWORD defaultValue;
    int group;
};

constexpr int CONTEXT_MENU_ITEM_COUNT = 19;
constexpr int TOP_MENU_ITEM_COUNT = 6;
extern const ContextMenuItem CONTEXT_MENU_ITEMS[CONTEXT_MENU_ITEM_COUNT];
extern const TopMenuItem TOP_MENU_ITEMS[TOP_MENU_ITEM_COUNT];

// Windows calls dialog procedures, and nothing may unwind through it: an
// exception that reaches one ends the process there.
// Created with a pointer to the SetupRun as the parameter; null is a run
// without switches.
INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
// Created with the parameter 1 when the cascaded menu is ticked, else 0.
INT_PTR CALLBACK ContextItemsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;


// The setup job of the entry, one transaction: the installer's settings
// file, the setup dialog (or the silent options) and the integration, then
// the completion dialog when it was accepted. Returns the exit code: 0
// done, 1 cancelled or no dialog, 5 no rights on the machine's settings,
// another Win32 error for another refusal; all but 0 put back everything
// the job changed.
int RunSetupJob(const SetupRun& run);
