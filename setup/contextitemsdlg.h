#pragma once
// The context-menu items dialog: which of the archiver's commands the
// shell's menus show, stored as the user's choices.
#include <windows.h>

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

// Windows calls it: an exception that reaches it ends the process there.
// Created with the parameter 1 when the cascaded menu is ticked, else 0.
INT_PTR CALLBACK ContextItemsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
