#include "setup/done.h"

#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "lang/text.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/shortcuts.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/journaledfiles.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/scan.h"
#include "sys/strings.h"
#include "sys/version.h"
#include "ui/dialog.h"
#include "ui/help.h"
#include "ui/ui.h"

namespace {

// A settings file is a few kilobytes; one far beyond that is no settings
// file, and is not copied.
constexpr LONGLONG INSTALLER_SETTINGS_LIMIT = 16 * 1024 * 1024;

const wchar_t LICENSE_FILE[] = L"License.txt";
const wchar_t LINE_BREAK[] = L"\r\n";

// Bytes of every file below a folder. Linked folders are not followed: what
// they point to is not part of the installation.
uint64_t FolderBytes(const std::wstring& folder) {
    uint64_t total = 0;
    DirScanner scanner;
    scanner.SetMask(JoinPath(folder, L"*"));
    FoundFile found;
    while (scanner.Next(found)) {
        if (found.isReparsePoint) continue;
        total += found.isDirectory ? FolderBytes(found.name) : found.size;
    }
    return total;
}

DWORD InstalledSizeKiB(const std::wstring& folder) {
    uint64_t kib = (FolderBytes(folder) + 1023) / 1024;
    return static_cast<DWORD>(std::min<uint64_t>(kib, MAXDWORD));
}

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

// The list of installed programs reads the date as yyyymmdd.
constexpr size_t INSTALL_DATE_LENGTH = 8;

bool IsInstallDate(const std::wstring& text) {
    return text.size() == INSTALL_DATE_LENGTH &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

std::wstring Today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::wstring date;
    return FormatText(date, L"%04d%02d%02d", static_cast<int>(now.wYear), static_cast<int>(now.wMonth),
                      static_cast<int>(now.wDay));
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

std::wstring VersionText() {
    std::wstring number, platform;
    FormatText(number, L"%d.%02d", VERSION_MAJOR, VERSION_MINOR);
    FormatText(platform, L" (%s)", GetText(IDS_64BIT));
    return number + platform;
}

RegistryKey UninstallEntryKey() { return {HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1}; }

Outcome RegisterUninstallEntry(Act act) {
    const RegistryKey entry = UninstallEntryKey();
    if (act == Act::Remove) return DeleteKey(entry);
    const std::wstring program = GetModulePath();
    std::wstring folder = program;
    RemoveName(folder);
    // Quoted, so that Windows never tries "C:\Program.exe" for a path with
    // blanks; the quotes add no argument, so removal still runs switchless.
    const std::wstring quoted = L"\"" + program + L"\"";

    std::wstring version;
    FormatText(version, L"%d.%02d.%d", VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH);

    Outcome outcome = Outcome::NothingToDo();
    auto text = [&](const wchar_t* name, const std::wstring& value) { outcome.Merge(SetString(entry, name, value)); };
    auto number = [&](const wchar_t* name, DWORD value) { outcome.Merge(SetDword(entry, name, value)); };
    text(L"DisplayName", PRODUCT_WIDE(PRODUCT_NAME_TEXT) L" " + VersionText());
    text(L"DisplayVersion", version);
    number(L"VersionMajor", VERSION_MAJOR);
    number(L"VersionMinor", VERSION_MINOR);
    text(L"UninstallString", quoted);
    text(L"QuietUninstallString", quoted + L" /S");

    std::wstring icon;
    GetStringValue(entry, L"DisplayIcon", icon, L"");
    if (icon.empty() || !FileExists(icon)) {
        icon = program;
        SetName(icon, ARCHIVER_FILE);
        text(L"DisplayIcon", icon);
    }

    text(L"InstallLocation", folder);
    // The day of the first setup: a repair or an upgrade in place keeps it.
    std::wstring installDate;
    GetStringValue(entry, L"InstallDate", installDate, L"");
    if (!IsInstallDate(installDate)) text(L"InstallDate", Today());
    number(L"NoModify", 1);
    number(L"NoRepair", 1);
    number(L"Language", 0);
    text(L"Publisher", PUBLISHER);
    // The product's own address, never a translated text: a language file
    // must not be able to change what the list of programs links to.
    text(L"URLInfoAbout", HOME_PAGE);
    number(L"EstimatedSize", InstalledSizeKiB(folder));
    return outcome;
}

Outcome DeleteRemShown() { return DeleteValue(HKEY_CURRENT_USER, L"Interface\\Misc", L"RemShown"); }

bool CopyInstallerSettingsFile(const std::wstring& installer) {
    if (installer.empty() || FileExists(JoinPath(GetAppDataFolder(), INSTALLER_SETTINGS_FILE))) return false;
    // The installer's folder may be one the user can change, a download
    // folder: a link there, on the way or as the file, or a second name of
    // another file would choose what governs the installation. Every folder
    // is reached from the root without following a link, and only a file of
    // its own is read, from its folder's handle. A short name of a folder is
    // taken in its long form, which the walk compares.
    std::wstring folder = GetFolder(FullPathOf(installer));
    const std::wstring longForm = LongPathOf(folder);
    if (!longForm.empty()) folder = longForm;
    UniqueHandle source;
    LARGE_INTEGER size;
    if (!HeldFolder::OpenEachStep(folder).OpenOwnFileToRead(INSTALLER_SETTINGS_FILE, source) ||
        !GetFileSizeEx(source.Get(), &size) || size.QuadPart < 0 || size.QuadPart > INSTALLER_SETTINGS_LIMIT) {
        return false;
    }
    std::vector<char> content(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!content.empty() &&
        (!ReadFile(source.Get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr) ||
         read != content.size())) {
        return false;
    }
    // A new file only, which takes what the installation folder passes on to
    // its files, not the access list of the installer's copy.
    if (!WriteFileIn(HeldFolder::Open(GetFolder(GetModulePath())), INSTALLER_SETTINGS_FILE, content.data(),
                     content.size(), Existing::Kept)
             .Succeeded()) {
        return false;
    }
    LogLine(L"file", L"copied the settings file beside the installer " + installer);
    return true;
}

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
                case IDCANCEL:
                    EndDialog(dialog, 1);
                    return TRUE;
                case IDC_WHATSNEW:
                    OpenWhatsNew();
                    return TRUE;
                case IDC_RUNZELVOX:
                    OpenInstalledFile(ARCHIVER_FILE, true);
                    return TRUE;
                case IDC_VIEWHELP:
                    ShowHelp(L"");
                    return TRUE;
                case IDC_VIEWLICENSE:
                    OpenInstalledFile(LICENSE_FILE, false);
                    return TRUE;
                case IDC_HOMEPAGE:
                    OpenHomePage();
                    return TRUE;
            }
            break;
    }
    return FALSE;
}
