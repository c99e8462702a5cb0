#include "setup/setupdlg.h"

#include <richedit.h>

#include <memory>
#include <string>
#include <utility>

#include "lang/text.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/associations.h"
#include "setup/done.h"
#include "setup/engine.h"
#include "setup/templates.h"
#include "sys/handles.h"
#include "sys/journal.h"
#include "sys/log.h"
#include "sys/strings.h"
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
    {L"Extr", IDC_CONTEXTTOPEXTRACT, 0, 1},
    {L"ExtrTo", IDC_CONTEXTTOPEXTRACTTO, 1, 1},
    {L"ExtrHere", IDC_CONTEXTTOPEXTRACTHERE, 0, 1},
    {L"ExtrSep", IDC_CONTEXTTOPEXTRACTSEPARATE, 0, 1},
    {L"AddArc", IDC_CONTEXTTOPADDARC, 1, 2},
    {L"AddTo", IDC_CONTEXTTOPADD, 0, 2},
};

namespace {

// How the setup dialog ends: EndDialog's result, and what DialogBoxParamW
// gives back.
constexpr INT_PTR SETUP_CANCELLED = 0;
constexpr INT_PTR SETUP_DONE = 1;
constexpr INT_PTR SETUP_REFUSED = 2;  // refused part-way, and put back
constexpr INT_PTR SETUP_NO_DIALOG = -1;

const wchar_t MENU_ITEMS_KEY[] = L"Setup\\MenuItems";
const wchar_t TOP_MENU_ITEMS_KEY[] = L"Setup\\TopMenuItems";
const wchar_t ALWAYS_ARC_VALUE[] = L"AlwaysArc";
constexpr size_t ALWAYS_ARC_CAPACITY = 1024;
constexpr int NO_GROUP = 0;

// A language module may lack a template; the program's own then serves.
INT_PTR ShowDialog(const wchar_t* name, HWND owner, DLGPROC procedure, LPARAM parameter) {
    INT_PTR result = DialogBoxParamW(ResourceModule(), name, owner, procedure, parameter);
    if (result == -1 && ResourceModule() != ProgramInstance()) {
        result = DialogBoxParamW(ProgramInstance(), name, owner, procedure, parameter);
    }
    return result;
}

// The context-items dialog keeps its one flag in the dialog's user slot.
bool DialogFlag(HWND dialog) { return GetWindowLongPtrW(dialog, DWLP_USER) != 0; }
void SetDialogFlag(HWND dialog, bool value) { SetWindowLongPtrW(dialog, DWLP_USER, value ? 1 : 0); }

// The setup dialog's user slot holds this, from WM_INITDIALOG to WM_NCDESTROY.
struct SetupDialogState {
    SetupRun run;
    bool singleTopItemTold = false;
};

SetupDialogState& State(HWND dialog) {
    return *reinterpret_cast<SetupDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

std::wstring SetupHelpText() {
    std::wstring text = L"   ";
    for (UINT id = IDS_INSTHELP1; id <= IDS_INSTHELP5; ++id) {
        text += L' ';
        text += GetText(id);
    }
    text += L"\r\n    ";
    text += GetText(IDS_INSTHELP6);
    return text;
}

void InitSetupDialog(HWND dialog, const SetupRun* run) {
    auto state = std::make_unique<SetupDialogState>();
    if (run != nullptr) state->run = *run;
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state.release()));
    SetDlgItemString(dialog, IDC_HELPTEXT, SetupHelpText());
    SetupOptions options = ReadSetupOptions();
    ApplyPresetString(State(dialog).run.preset.c_str(), options);
    OptionsToDialog(dialog, options);
    SetForegroundWindow(dialog);
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ProgramIcon()));
    SendDlgItemMessageW(dialog, IDC_HELPTEXT, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
}

void RunOkSequence(HWND dialog) {
    const SetupRun& run = State(dialog).run;
    SetupOptions options = OptionsFromDialog(dialog);
    options.ExtAll = run.extAll;
    SetupResult result = IntegrateSetup(options, run.msi);
    const bool succeeded = result.outcome.Succeeded();
    if (run.result != nullptr) *run.result = std::move(result);
    EndDialog(dialog, succeeded ? SETUP_DONE : SETUP_REFUSED);
}

void ToggleAllAssociations(HWND dialog) {
    bool anyUnticked = false;
    for (const AssociationType& type : ASSOCIATION_TYPES) {
        if (GetDlgItem(dialog, type.control) != nullptr && IsDlgButtonChecked(dialog, type.control) == BST_UNCHECKED) {
            anyUnticked = true;
        }
    }
    for (const AssociationType& type : ASSOCIATION_TYPES) {
        CheckDlgButton(dialog, type.control, anyUnticked ? BST_CHECKED : BST_UNCHECKED);
    }
}

// What giving up the submenu means on Windows 11 is worth saying once, not
// on every click.
void OnCascadedClicked(HWND dialog) {
    bool& told = State(dialog).singleTopItemTold;
    if (told || !IsWindows11() || IsDlgButtonChecked(dialog, IDC_SHELLCASCADED) != BST_UNCHECKED) return;
    ShowMessage(dialog, GetText(IDS_SINGLETOPITEM), GetText(IDS_UNINSTTITLE), MB_ICONINFORMATION);
    told = true;
}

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

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    INT_PTR result = 0;
    if (DialogPreHandler(dialog, message, wParam, lParam, L"SETUPDLG", L"HELPIntegrationSettings", result)) {
        return result;
    }

    switch (message) {
        case WM_INITDIALOG:
            InitSetupDialog(dialog, reinterpret_cast<const SetupRun*>(lParam));
            return TRUE;

        case WM_NCDESTROY:
        {
            // Taken back from the slot by its owner, which frees it.
            const std::unique_ptr<SetupDialogState> state(
                reinterpret_cast<SetupDialogState*>(SetWindowLongPtrW(dialog, DWLP_USER, 0)));
        }
            break;

        case WM_COMMAND:
            // Only clicks act; focus and edit notifications share the message.
            if (HIWORD(wParam) != BN_CLICKED) break;
            switch (LOWORD(wParam)) {
                case IDOK:
                    RunOkSequence(dialog);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dialog, SETUP_CANCELLED);
                    return TRUE;
                case IDC_SHELLEXT:
                    OptionsToDialog(dialog, OptionsFromDialog(dialog));
                    return TRUE;
                case IDC_SHELLCASCADED:
                    OnCascadedClicked(dialog);
                    return TRUE;
                case IDC_ASSOCALL:
                    ToggleAllAssociations(dialog);
                    return TRUE;
                case IDC_SETCONTEXTMENU:
                    ShowDialog(L"SETUPCONTEXTITEMS", dialog, ContextItemsDialogProc,
                               IsDlgButtonChecked(dialog, IDC_SHELLCASCADED) == BST_CHECKED ? 1 : 0);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

INT_PTR CALLBACK ContextItemsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    INT_PTR result = 0;
    if (DialogPreHandler(dialog, message, wParam, lParam, L"SETUPCONTEXTITEMS", L"HELPContextItems", result)) {
        return result;
    }

    switch (message) {
        case WM_INITDIALOG:
            InitContextItems(dialog, lParam == 1);
            return TRUE;

        case WM_COMMAND:
            // Only clicks act; focus and edit notifications share the message.
            if (HIWORD(wParam) != BN_CLICKED) break;
            switch (LOWORD(wParam)) {
                case IDOK:
                    SaveContextItems(dialog);
                    EndDialog(dialog, 1);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(dialog, 0);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}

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
    SetupRun dialogRun = run;
    dialogRun.result = &setup;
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
