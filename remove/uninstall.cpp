#include "remove/uninstall.h"

#include <windows.h>
#include <shlobj.h>

#include <unordered_set>
#include <vector>

#include "app/runmode.h"
#include "app/ui.h"
#include "lang/text.h"
#include "remove/script.h"
#include "res/resource.h"
#include "settings/registry.h"
#include "settings/store.h"
#include "setup/associations.h"
#include "setup/done.h"
#include "setup/options.h"
#include "setup/shellext.h"
#include "setup/shortcuts.h"
#include "setup/templates.h"
#include "sys/filesys.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

const wchar_t LIST_NAME[] = L"Uninstall.lst";
const wchar_t BROWSER_DATA_NAME[] = L"Zelvox.exe.WebView2";
const wchar_t UNINSTALL_KEY[] = L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelvox archiver";
const wchar_t APP_PATHS_KEY[] = L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Zelvox.exe";
const wchar_t* const REV_EXTENSION = L".rev";
// The product's keys in the registry itself, also when a settings file takes
// the product's settings.
const wchar_t PRODUCT_REGISTRY_KEY[] = L"\\Software\\Zelvox";
constexpr int REBOOT_NAME_CANDIDATES = 1000;

// One line of the list, however long, without its LF. False at the end.
bool ReadWholeLine(FILE* stream, std::string& line) {
    line.clear();
    int c = getc(stream);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = getc(stream)) line.push_back(static_cast<char>(c));
    return true;
}

std::wstring FullPath(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (length == 0) return L"";
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

bool HasParentSegment(const std::wstring& entry) {
    size_t start = 0;
    for (;;) {
        const size_t end = entry.find_first_of(L"\\/", start);
        // At the last segment end - start overshoots, which compare clamps.
        if (entry.compare(start, end - start, L"..") == 0) return true;
        if (end == std::wstring::npos) return false;
        start = end + 1;
    }
}

// True when a folder on the way from the installation folder down to the
// entry is a junction or a link, whose target may lie anywhere.
bool CrossesReparsePoint(const std::wstring& folder, const std::wstring& path) {
    for (size_t end = path.find(L'\\', folder.size()); end != std::wstring::npos; end = path.find(L'\\', end + 1)) {
        const DWORD attributes = GetAttributes(path.substr(0, end));
        if (attributes != INVALID_FILE_ATTRIBUTES && IsReparsePointAttr(attributes)) return true;
    }
    return false;
}

// The full path that a list line names, when it names something strictly
// inside the installation folder. The list may be tampered with, and the
// removal runs with machine-wide rights: an absolute entry, a ".." segment,
// a ":" (a drive or a stream) or a name that normalises to a place outside
// the folder is refused.
bool ListedPath(const std::string& line, const std::wstring& folder, std::wstring& path) {
    if (line.find('\0') != std::string::npos) return false;
    std::wstring entry;
    if (!AnsiToWide(line, entry)) return false;
    TrimTrailingSpace(entry);
    if (entry.empty() || IsPathSeparator(entry[0]) || entry.find(L':') != std::wstring::npos ||
        HasParentSegment(entry)) {
        return false;
    }
    // Win32 drops trailing dots and blanks of a name: "x\.. " is "x\..".
    path = FullPath(folder + entry);
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

enum class EntryOutcome { Skipped, Removed, FileLeft, FolderLeft };

// One entry inside the installation folder, cleared of its attributes and
// deleted; an entry reached through a link is skipped.
EntryOutcome RemoveEntry(const std::wstring& folder, const std::wstring& path) {
    const DWORD attributes = GetAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || CrossesReparsePoint(folder, path)) return EntryOutcome::Skipped;
    // Through a link the attributes would be cleared on its target.
    if (!IsReparsePointAttr(attributes)) ClearAttributes(path);
    if (IsDirectoryAttr(attributes) ? RemoveFolder(path) : RemoveFile(path)) return EntryOutcome::Removed;
    return IsDirectoryAttr(attributes) ? EntryOutcome::FolderLeft : EntryOutcome::FileLeft;
}

}  // namespace

void BrowserDataFolder(std::wstring& path) {
    TempFolder(path);
    path = JoinPath(path, BROWSER_DATA_NAME);
}

void ScheduleDeleteOnReboot(const std::wstring& path) {
    std::wstring candidate;
    for (int i = 0; i < REBOOT_NAME_CANDIDATES; ++i) {
        candidate = path + L"." + IntToText(i) + L".tmp";
        if (GetAttributes(candidate) == INVALID_FILE_ATTRIBUTES) break;
    }
    if (!MoveFileW(path.c_str(), candidate.c_str())) candidate = path;
    MoveFileExW(candidate.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

bool RemoveListedFiles(FILE* list, const std::wstring& folder, const std::wstring& exe) {
    const std::wstring exeName = GetName(exe);
    // A file that cannot even be renamed stays under its name; it is
    // scheduled once, not again in every later pass.
    std::unordered_set<std::wstring> scheduled;
    // A pass goes on only when it removed something no earlier pass did: a
    // listed file that something keeps making again must not keep the walk
    // going for ever.
    std::unordered_set<std::wstring> removed;
    std::string line;
    for (;;) {
        int progress = 0;
        rewind(list);
        while (ReadWholeLine(list, line)) {
            std::wstring path;
            if (!ListedPath(line, folder, path)) continue;
            const EntryOutcome outcome = RemoveEntry(folder, path);
            if (outcome == EntryOutcome::Removed) {
                if (removed.insert(path).second) ++progress;
            } else if (outcome == EntryOutcome::FileLeft) {
                // The running program and the list are left to later steps.
                const std::wstring name = GetName(path);
                if (!EqualNoCase(name, exeName) && !EqualNoCase(name, LIST_NAME) && scheduled.insert(path).second) {
                    ScheduleDeleteOnReboot(path);
                }
            }
        }
        if (progress == 0) return !scheduled.empty();
    }
}

bool RemoveInstalledFile(const std::wstring& folder, const std::wstring& name) {
    const std::wstring path = folder + name;
    if (RemoveEntry(folder, path) != EntryOutcome::FileLeft) return false;
    ScheduleDeleteOnReboot(path);
    return true;
}

void RemoveRegistrations() {
    const SetupOptions none;
    AssociateTypes(none);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH, nullptr, nullptr);
    RegisterShellExtensions(true, none);
    UpdateShortcuts(none, L"");

    for (const wchar_t* key : {CLASS_MAIN, CLASS_ZIP, CLASS_REV, REV_EXTENSION}) DeleteKeyTree(HKEY_CLASSES_ROOT, key);
    DeleteKeyTree(HKEY_CURRENT_USER, L"");
    // A settings file that came after setup takes the keys above; what setup
    // wrote into the registry before it, and the records of previous owners,
    // which always lie there, go as well.
    DeleteKeyTree(HKEY_CURRENT_USER, PRODUCT_REGISTRY_KEY);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, PRODUCT_REGISTRY_KEY);
    if (RunMode.MsiInstall) return;
    DeleteKey(HKEY_LOCAL_MACHINE, UNINSTALL_KEY);
    DeleteKey(HKEY_LOCAL_MACHINE, APP_PATHS_KEY);
    // Setup writes the application path in the 32-bit view as well.
    SetRegistryView(true);
    DeleteKey(HKEY_LOCAL_MACHINE, APP_PATHS_KEY);
    SetRegistryView(false);
}

void RunUninstall() {
    const std::wstring exe = GetModulePath();
    std::wstring installFolder = exe;
    RemoveName(installFolder);
    if (installFolder.empty()) return;
    std::wstring folder = installFolder;
    AddSeparator(folder);

    if (RunMode.SilentLevel != 1) {
        const std::wstring question =
            std::wstring(GetText(IDS_SETTINGSWARN)) + L"\r\n\r\n" + GetText(IDS_CONTINUEUNINSTALL);
        if (ShowMessage(nullptr, question, GetText(IDS_UNINSTALLQEX), MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) !=
            IDYES) {
            // Nothing was removed: whoever started us must not read success.
            RunMode.ExitCode = 1;
            return;
        }
    }

    // By its full path: the list of another folder must never be walked.
    const std::wstring listPath = folder + LIST_NAME;
    Stream list = OpenStream(listPath, L"rb");
    if (!list) {
        std::wstring message;
        ShowMessage(nullptr, FormatText(message, GetText(IDS_CANNOTOPENLIST), LIST_NAME), GetText(IDS_UNINSTALLQEX),
                    MB_ICONERROR | MB_SETFOREGROUND);
        RunMode.ExitCode = 1;  // nothing was removed
        return;
    }
    // The language module lies in the installation folder and goes next.
    const std::wstring rebootText = GetText(IDS_REBOOTREQUIRED);
    const std::wstring caption = GetText(IDS_UNINSTALLQEX);

    RemoveRegistrations();
    UnloadLanguageModule();
    if (RunMode.MsiInstall) return;

    // A settings file written back at exit would keep the folder alive; one
    // elsewhere is left without the product's settings.
    CloseSettingsFileForRemoval(installFolder);
    bool scheduled = RemoveListedFiles(list.get(), folder, exe);
    list.reset();
    RemoveFile(listPath);
    // What setup itself wrote into the folder, which the installer's list
    // need not name: the New-menu templates while they are setup's own, and
    // the installer's settings file.
    for (const bool mainType : {true, false}) {
        if (HoldsOwnTemplate(folder + TemplateFileName(mainType), mainType)) {
            scheduled = RemoveInstalledFile(folder, TemplateFileName(mainType)) || scheduled;
        }
    }
    scheduled = RemoveInstalledFile(folder, INSTALLER_SETTINGS_FILE) || scheduled;

    std::wstring browserData;
    BrowserDataFolder(browserData);
    if (FileExists(browserData)) DeleteFolderTree(browserData);

    if (scheduled && RunMode.SilentLevel != 1) {
        ShowMessage(nullptr, rebootText, caption, MB_ICONINFORMATION | MB_SETFOREGROUND);
        // Only a folder of the product's own name: its restart entry comes
        // after those of the files inside it.
        if (EqualNoCase(GetName(installFolder), L"Zelvox")) {
            MoveFileExW(installFolder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        }
    }
    StartRemovalScript(exe, installFolder, RunMode.SilentLevel);
}
