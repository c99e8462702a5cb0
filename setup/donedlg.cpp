#include "setup/donedlg.h"

#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "lang/text.h"
#include "res/product.h"
#include "res/resource.h"
#include "setup/shortcuts.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/paths.h"
#include "sys/strings.h"
#include "sys/version.h"
#include "ui/dialog.h"
#include "ui/help.h"
#include "ui/ui.h"

namespace {

const wchar_t LICENSE_FILE[] = L"License.txt";
const wchar_t LINE_BREAK[] = L"\r\n";

// The document's name is a text a translation can change: it must stay a
// name in the installation folder.
void OpenWhatsNew() {
    std::wstring name = PlainNameText(IDS_WHATSNEWNAME);
    if (!name.empty()) OpenInstalledFile(name, false);
}

// The address can come from a language file: opening a web page is the
// button's job, starting a program is not.
void OpenHomePage() {
    const wchar_t* address = GetText(IDS_HOMEURL);
    if (!IsWebAddress(address)) return;
    ShellExecuteW(nullptr, L"open", address, nullptr, L"", SW_SHOWNORMAL);
}

std::wstring InstallationSummary() {
    // The program lies in the installation folder; the current folder is
    // whatever its starter chose.
    std::wstring folder = GetModulePath();
    RemoveName(folder);
    std::wstring summary = GetText(IDS_INSTINFOFOLDER);
    summary += L':';
    summary += LINE_BREAK;
    summary += folder;
    summary += LINE_BREAK;
    summary += LINE_BREAK;
    if (IsWindows11()) {
        summary += GetText(IDS_INSTINFOASSOCIATE);
        summary += LINE_BREAK;
        summary += LINE_BREAK;
    }
    summary += GetText(IDS_INSTINFOSETTINGS);
    summary += LINE_BREAK;
    summary += LINE_BREAK;
    return summary;
}

}  // namespace

bool OpenInstalledFile(const std::wstring& name, bool program) {
    std::wstring path = PathBesideModule(name);
    if (!program) {
        std::wstring translated;
        RedirectToLanguageFolder(path, translated);
        path = translated;
    }
    HINSTANCE result = ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, L"", SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool IsWebAddress(const std::wstring& text) {
    size_t rest;
    if (CompareNoCaseN(text.c_str(), L"http://", 7) == 0) {
        rest = 7;
    } else if (CompareNoCaseN(text.c_str(), L"https://", 8) == 0) {
        rest = 8;
    } else {
        return false;
    }
    if (rest >= text.size()) return false;
    // A browser gets the address as one quoted argument: a quote or a blank
    // would let a translated text add arguments of its own.
    return std::none_of(text.begin(), text.end(), [](wchar_t c) { return c <= L' ' || c == L'"'; });
}

INT_PTR CALLBACK DoneDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    INT_PTR result = 0;
    if (DialogPreHandler(dialog, message, wParam, lParam, L"DONEDLG", nullptr, result)) return result;

    switch (message) {
        case WM_INITDIALOG:
            SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ProgramIcon()));
            CreateTitleFont();
            SendDlgItemMessageW(dialog, IDC_THANKS, WM_SETFONT, reinterpret_cast<WPARAM>(TitleFont()), FALSE);
            SetDlgItemString(dialog, IDC_INSTINFO, InstallationSummary());
            return TRUE;

        case WM_COMMAND:
            // Only clicks act; focus and edit notifications share the message.
            if (HIWORD(wParam) != BN_CLICKED) break;
            switch (LOWORD(wParam)) {
                case IDOK:
                case IDCANCEL: EndDialog(dialog, 1); return TRUE;
                case IDC_WHATSNEW: OpenWhatsNew(); return TRUE;
                case IDC_RUNZELVOX: OpenInstalledFile(ARCHIVER_FILE, true); return TRUE;
                case IDC_VIEWHELP: ShowHelp(L""); return TRUE;
                case IDC_VIEWLICENSE: OpenInstalledFile(LICENSE_FILE, false); return TRUE;
                case IDC_HOMEPAGE: OpenHomePage(); return TRUE;
            }
            break;
    }
    return FALSE;
}
