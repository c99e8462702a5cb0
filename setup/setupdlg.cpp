/*
 * Runs the integration settings dialog. A heap-allocated state lives in the dialog's user slot:
 * WM_INITDIALOG creates it from the SetupDialogRun passed as the parameter, and WM_NCDESTROY frees
 * it. Initialization reads the stored options, lays the run's preset over them and shows them.
 * Button clicks go to small helpers. OK reads the ticks, adds extAll from the run and has
 * IntegrateSetup apply them. The dialog then ends as done or refused, depending on that outcome.
 */
#include "setup/setupdlg.h"

#include <richedit.h>

#include <memory>
#include <string>
#include <utility>

#include "lang/text.h"
#include "res/resource.h"
#include "setup/contextitemsdlg.h"
#include "setup/engine.h"
#include "sys/handles.h"
#include "sys/strings.h"
#include "sys/version.h"
#include "ui/dialog.h"
#include "ui/ui.h"

namespace {

// The setup dialog's user slot holds this, from WM_INITDIALOG to WM_NCDESTROY.
struct SetupDialogState {
    SetupDialogRun run;
    bool singleTopItemTold = false;
};

// Valid only between the SetWindowLongPtrW in InitSetupDialog and WM_NCDESTROY, while the slot
// holds a state.
SetupDialogState& State(HWND dialog) {
    return *reinterpret_cast<SetupDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

std::wstring SetupHelpText() {
    // Three spaces, then IDS_INSTHELP1 through IDS_INSTHELP5, each after one more space, then a
    // line break, four spaces and IDS_INSTHELP6.
    std::wstring text = L"   ";
    for (UINT id = IDS_INSTHELP1; id <= IDS_INSTHELP5; ++id) {
        text += L' ';
        text += GetText(id);
    }
    text += L"\r\n    ";
    text += GetText(IDS_INSTHELP6);
    return text;
}

void InitSetupDialog(HWND dialog, const SetupDialogRun* run) {
    auto state = std::make_unique<SetupDialogState>();
    if (run != nullptr) state->run = *run;
    // The slot takes ownership here, before State(dialog) is first used below.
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
    const SetupDialogRun& run = State(dialog).run;
    SetupOptions options = OptionsFromDialog(dialog);
    // extAll has no control in the dialog, so it always comes from the run.
    options.extAll = run.extAll;
    SetupResult result = IntegrateSetup(options, run.msi);
    // Taken before the move, since the result may leave for the caller.
    const bool succeeded = result.outcome.Succeeded();
    if (run.result != nullptr) *run.result = std::move(result);
    EndDialog(dialog, succeeded ? SETUP_DONE : SETUP_REFUSED);
}

void ToggleAllAssociations(HWND dialog) {
    // Only boxes present in the dialog count. If any is unticked, all get ticked; otherwise all
    // are cleared. For example, 17 ticked and 1 unticked gives 18 ticked.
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
    // The note shows once per dialog, on Windows 11, and only when the click left the box
    // unticked.
    if (told || !IsWindows11() || IsDlgButtonChecked(dialog, IDC_SHELLCASCADED) != BST_UNCHECKED) return;
    ShowMessage(dialog, GetText(IDS_SINGLETOPITEM), GetText(IDS_UNINSTTITLE), MB_ICONINFORMATION);
    told = true;
}

}  // namespace

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    INT_PTR result = 0;
    if (DialogPreHandler(dialog, message, wParam, lParam, L"SETUPDLG", L"HELPIntegrationSettings", result)) {
        return result;
    }

    switch (message) {
        case WM_INITDIALOG: InitSetupDialog(dialog, reinterpret_cast<const SetupDialogRun*>(lParam)); return TRUE;

        case WM_NCDESTROY: {
            // Taken back from the slot by its owner, which frees it.
            const std::unique_ptr<SetupDialogState> state(
                reinterpret_cast<SetupDialogState*>(SetWindowLongPtrW(dialog, DWLP_USER, 0)));
        } break;

        case WM_COMMAND:
            // Only clicks act; focus and edit notifications share the message.
            if (HIWORD(wParam) != BN_CLICKED) break;
            switch (LOWORD(wParam)) {
                case IDOK: RunOkSequence(dialog); return TRUE;
                case IDCANCEL: EndDialog(dialog, SETUP_CANCELLED); return TRUE;
                // The options are read back and shown again, so whatever OptionsToDialog derives
                // from the shell-extension tick follows the click.
                case IDC_SHELLEXT: OptionsToDialog(dialog, OptionsFromDialog(dialog)); return TRUE;
                case IDC_SHELLCASCADED: OnCascadedClicked(dialog); return TRUE;
                case IDC_ASSOCALL: ToggleAllAssociations(dialog); return TRUE;
                case IDC_SETCONTEXTMENU:
                    ShowDialog(L"SETUPCONTEXTITEMS", dialog, ContextItemsDialogProc,
                               IsDlgButtonChecked(dialog, IDC_SHELLCASCADED) == BST_CHECKED ? 1 : 0);
                    return TRUE;
            }
            break;
    }
    return FALSE;
}
