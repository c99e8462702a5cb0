#include "setup/uninstallentry.h"

#include <algorithm>

#include "lang/text.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/store.h"
#include "sys/filesys.h"
#include "sys/paths.h"
#include "sys/scan.h"
#include "sys/strings.h"

namespace {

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
