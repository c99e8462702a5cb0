#include "setup/contextitemsdlg.h"

#include <richedit.h>

#include "res/resource.h"
#include "settings/store.h"
#include "setup/templates.h"
#include "sys/version.h"
#include "ui/dialog.h"
#include "ui/ui.h"

// Items with a top-level twin are decided by that twin while the top-level
// items are offered, so their classic boxes make way for it.
const ContextMenuItem CONTEXT_MENU_ITEMS[CONTEXT_MENU_ITEM_COUNT] = {
    {L"ExtrTo", IDC_CONTEXTEXTRACTTO, 1, true},
    {L"ExtrHere", IDC_CONTEXTEXTRACTHERE, 1, true},
    {L"Extr", IDC_CONTEXTEXTRACT, 1, true},
    {L"ExtrSep", IDC_CONTEXTEXTRACTSEPARATE, 0, true},
    {L"OpenSFX", IDC_CONTEXTOPENSFX, 1, false},
    {L"OpenArc", IDC_CONTEXTOPENARC, 0, false},
    {L"AddTo", IDC_CONTEXTADD, 1, true},
    {L"AddArc", IDC_CONTEXTADDARC, 1, true},
    {L"EmailArc", IDC_CONTEXTEMAILARC, 1, false},
    {L"EmailOpt", IDC_CONTEXTEMAILARCOPT, 0, false},
    {L"Test", IDC_CONTEXTTEST, 0, false},
    {L"Convert", IDC_CONTEXTCONVERT, 0, false},
    // Looking into every program file for an archive costs little on a local
    // disk and a lot on a network or removable drive.
    {L"SFXLocal", IDC_CONTEXTSFXLOCAL, 1, false},
    {L"SFXNetwork", IDC_CONTEXTSFXNETWORK, 0, false},
    {L"SFXOther", IDC_CONTEXTSFXOTHER, 0, false},
    {L"DragAdd", IDC_CONTEXTDRAGADD, 1, false},
    {L"DragExtr", IDC_CONTEXTDRAGEXTRACT, 1, false},
    {L"NewQEX", IDC_CONTEXTNEWQEX, NEW_MENU_ITEM_DEFAULT, false},
    {L"NewZIP", IDC_CONTEXTNEWZIP, NEW_MENU_ITEM_DEFAULT, false},
};

// Group 1: the extract commands, group 2: the add commands. Members of a
// group follow each other, as the loading below relies on.
const TopMenuItem TOP_MENU_ITEMS[TOP_MENU_ITEM_COUNT] = {
    {L"Extr", IDC_CONTEXTTOPEXTRACT, 0, 1},         {L"ExtrTo", IDC_CONTEXTTOPEXTRACTTO, 1, 1},
    {L"ExtrHere", IDC_CONTEXTTOPEXTRACTHERE, 0, 1}, {L"ExtrSep", IDC_CONTEXTTOPEXTRACTSEPARATE, 0, 1},
    {L"AddArc", IDC_CONTEXTTOPADDARC, 1, 2},        {L"AddTo", IDC_CONTEXTTOPADD, 0, 2},
};

namespace {

const wchar_t MENU_ITEMS_KEY[] = L"Setup\\MenuItems";
const wchar_t TOP_MENU_ITEMS_KEY[] = L"Setup\\TopMenuItems";
const wchar_t ALWAYS_ARC_VALUE[] = L"AlwaysArc";
constexpr size_t ALWAYS_ARC_CAPACITY = 1024;
constexpr int NO_GROUP = 0;

// The context-items dialog keeps its one flag in the dialog's user slot.
bool DialogFlag(HWND dialog) { return GetWindowLongPtrW(dialog, DWLP_USER) != 0; }
void SetDialogFlag(HWND dialog, bool value) { SetWindowLongPtrW(dialog, DWLP_USER, value ? 1 : 0); }

void InitContextItems(HWND dialog, bool cascaded) {
    const bool topItemsShown = !cascaded && IsWindows11();
    SetDialogFlag(dialog, topItemsShown);
    if (!topItemsShown) {
        for (const TopMenuItem& item : TOP_MENU_ITEMS) HideDlgItem(dialog, item.control);
    } else {
        for (const ContextMenuItem& item : CONTEXT_MENU_ITEMS) {
            if (item.hiddenWithTopItems) HideDlgItem(dialog, item.control);
        }
        int tickedGroup = NO_GROUP;
        for (const TopMenuItem& item : TOP_MENU_ITEMS) {
            if (item.group == tickedGroup) continue;
            DWORD state = GetDword(TOP_MENU_ITEMS_KEY, item.value, item.defaultValue);
            CheckDlgButton(dialog, item.control, state);
            if (state != 0) tickedGroup = item.group;
        }
    }
    for (const ContextMenuItem& item : CONTEXT_MENU_ITEMS) {
        CheckDlgButton(dialog, item.control, GetDword(MENU_ITEMS_KEY, item.value, item.defaultValue));
    }

    // The masks are file names, which read left to right in a mirrored
    // dialog too.
    const HWND field = GetDlgItem(dialog, IDC_ALWAYSARC);
    ReadLeftToRight(field);
    wchar_t masks[ALWAYS_ARC_CAPACITY];
    GetString(HKEY_CURRENT_USER, MENU_ITEMS_KEY, ALWAYS_ARC_VALUE, masks, ALWAYS_ARC_CAPACITY, L"*.iso");
    SetWindowTextW(field, masks);
    // What the field takes is what OK can read back and store.
    SendMessageW(field, EM_LIMITTEXT, ALWAYS_ARC_CAPACITY - 1, 0);
}

void SaveContextItems(HWND dialog) {
    // Choices the store refuses are in the log; the setup's own writes,
    // which follow, tell whether it can be done.
    for (const ContextMenuItem& item : CONTEXT_MENU_ITEMS) {
        (void)SetDword(MENU_ITEMS_KEY, item.value, IsDlgButtonChecked(dialog, item.control));
    }
    if (DialogFlag(dialog)) {
        for (const TopMenuItem& item : TOP_MENU_ITEMS) {
            (void)SetDword(TOP_MENU_ITEMS_KEY, item.value, IsDlgButtonChecked(dialog, item.control));
        }
    }
    wchar_t masks[ALWAYS_ARC_CAPACITY] = {};
    GetDlgItemTextW(dialog, IDC_ALWAYSARC, masks, ALWAYS_ARC_CAPACITY);
    (void)SetString(HKEY_CURRENT_USER, MENU_ITEMS_KEY, ALWAYS_ARC_VALUE, masks);
    SaveSettingsFile();
}

}  // namespace

INT_PTR CALLBACK ContextItemsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    INT_PTR result = 0;
    if (DialogPreHandler(dialog, message, wParam, lParam, L"SETUPCONTEXTITEMS", L"HELPContextItems", result)) {
        return result;
    }

    switch (message) {
        case WM_INITDIALOG: InitContextItems(dialog, lParam == 1); return TRUE;

        case WM_COMMAND:
            // Only clicks act; focus and edit notifications share the message.
            if (HIWORD(wParam) != BN_CLICKED) break;
            switch (LOWORD(wParam)) {
                case IDOK:
                    SaveContextItems(dialog);
                    EndDialog(dialog, 1);
                    return TRUE;
                case IDCANCEL: EndDialog(dialog, 0); return TRUE;
            }
            break;
    }
    return FALSE;
}
