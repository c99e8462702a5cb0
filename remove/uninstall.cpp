#include "remove/uninstall.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <io.h>
#include <utility>
#include <vector>

#include "lang/text.h"
#include "remove/running.h"
#include "remove/script.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/registry.h"
#include "settings/store.h"
#include "setup/associations.h"
#include "setup/options.h"
#include "setup/shellext.h"
#include "setup/shortcuts.h"
#include "setup/templates.h"
#include "setup/uninstallentry.h"
#include "sys/access.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/strings.h"
#include "ui/ui.h"

namespace {

const wchar_t LIST_NAME[] = L"Uninstall.lst";
const wchar_t BROWSER_DATA_NAME[] = ARCHIVER_FILE_TEXT L".WebView2";
constexpr int REBOOT_NAME_CANDIDATES = 1000;
const wchar_t PROTECTED_FOLDER_BASE[] = L"Qex$Pending";
// A real list names a few thousand files; one far beyond any installation
// is taken as a list that cannot be opened, so that it cannot exhaust the
// removal's memory or time.
constexpr int64_t LIST_LIMIT = 16 * 1024 * 1024;
// How long programs asked to close have, all together, before they are
// left running (or, when forced, ended).
constexpr DWORD CLOSE_WAIT_MS = 10000;
// The most programs a question names; the rest are counted.
constexpr size_t NAMED_PROGRAMS = 10;

// The installation's list, or none when it cannot be opened or is absurdly
// large.
Stream OpenList(const std::wstring& path) {
    Stream list = OpenStream(path, L"rb");
    if (list && _filelengthi64(_fileno(list.get())) > LIST_LIMIT) {
        LogLine(L"file", L"refused " + path + L": larger than " + IntToText(LIST_LIMIT) + L" bytes");
        list.reset();
        SetLastError(ERROR_FILE_TOO_LARGE);
    }
    return list;
}

// How many folders lie above the entry; a separator that ends the path (a
// listed folder) does not count.
size_t Depth(const std::wstring& path) {
    const size_t last = path.find_last_not_of(L'\\');
    if (last == std::wstring::npos) return 0;
    return static_cast<size_t>(std::count(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(last), L'\\'));
}

// One line of the list, however long, without its LF. False at the end.
bool ReadWholeLine(FILE* stream, std::string& line) {
    line.clear();
    int c = getc(stream);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = getc(stream)) line.push_back(static_cast<char>(c));
    return true;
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
    path = FullPathOf(folder + entry);
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

// Whether the folder holds anything besides the one entry named.
bool HoldsMoreThan(const std::wstring& folder, const std::wstring& name) {
    WIN32_FIND_DATAW found;
    const FindHandle search(
        FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!search) return false;
    do {
        const std::wstring entry = found.cFileName;
        if (entry != L"." && entry != L".." && !SameName(entry, name)) return true;
    } while (FindNextFileW(search.Get(), &found));
    return false;
}

// Every path the list names inside the folder, in the list's order.
std::vector<std::wstring> ListedPaths(FILE* list, const std::wstring& folder) {
    std::vector<std::wstring> paths;
    std::string line;
    while (ReadWholeLine(list, line)) {
        std::wstring path;
        if (ListedPath(line, folder, path)) paths.push_back(std::move(path));
    }
    return paths;
}

// A shell-extension module of the installation. The shell has it loaded,
// and so may any program that has shown a file dialog; none of them is
// closed for it. A loaded module can be renamed but not deleted: it leaves
// the folder for the restart, and the folder goes now.
bool IsShellModuleOf(const std::wstring& path, const std::wstring& folder) {
    return SameName(GetFolder(path), folder) && IsShellExtensionModule(GetName(path));
}

// Files left for deletion at the next restart. The system deletes them by
// name, as SYSTEM, long after this process: where someone less trusted
// than an administrator could replace a folder on the way before then, the
// name could by then lead anywhere. Such a file is moved, by its handle,
// into a folder that only its maker and the machine's administrators can
// change, made on the same volume, and scheduled there; a file that cannot
// be moved is not scheduled at all.
class RestartDeletion {
public:
    // The file as the list names it, and its handle when it could be opened
    // with delete access. A file that goes out of its folder is moved into
    // the protected folder wherever it can be, so that its own folder can
    // go now.
    void Schedule(const std::wstring& path, const UniqueHandle& file, bool outOfFolder) {
        if (outOfFolder && file && MoveIntoProtectedFolder(path, file.Get())) {
            LogLine(L"file", L"moved out of its folder for the restart: " + path);
            scheduled_ = true;
            return;
        }
        std::wstring folder = path;
        RemoveName(folder);
        // Only what the system recorded waits for the restart: a refusal
        // (no rights on the system's list, say) leaves nothing to wait for.
        if (!StandardUsersCanRedirect(folder)) {
            if (MoveAsideForRestart(path, file.Get())) scheduled_ = true;
        } else if (file && MoveIntoProtectedFolder(path, file.Get())) {
            scheduled_ = true;
        }
    }

    // The protected folder goes at the restart too, after the files in it.
    void Finish() {
        if (!protectedFolder_.Valid()) return;
        const std::wstring path = protectedFolder_.Path();
        protectedFolder_ = HeldFolder();
        if (movedIn_) {
            ScheduleDeletionAtRestart(path);
        } else {
            DeleteFolderTree(path);
        }
    }

    bool Scheduled() const { return scheduled_; }

private:
    bool MoveIntoProtectedFolder(const std::wstring& path, HANDLE file) {
        if (!MakeProtectedFolder(path)) return false;
        for (int i = 0; i < REBOOT_NAME_CANDIDATES; ++i) {
            const std::wstring target =
                JoinPath(protectedFolder_.Path(), GetName(path) + L"." + IntToText(i) + L".tmp");
            if (MoveByHandle(file, target)) {
                movedIn_ = true;
                return ScheduleDeletionAtRestart(target);
            }
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
        }
        return false;
    }

    // Made once, at the root of the first such file's volume.
    bool MakeProtectedFolder(const std::wstring& path) {
        std::vector<wchar_t> root(path.size() + 2);
        if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return false;
        if (triedProtectedFolder_) return protectedFolder_.Valid() && SameName(root.data(), protectedRoot_);
        triedProtectedFolder_ = true;
        protectedRoot_ = root.data();
        // A volume mounted on a folder that others may replace has no safe root.
        if (StandardUsersCanRedirect(protectedRoot_)) return false;
        return HeldFolder::Open(protectedRoot_)
            .CreateUniqueFolder(PROTECTED_FOLDER_BASE, PrivateSecurity(SecuredObject::Folder), protectedFolder_);
    }

    HeldFolder protectedFolder_;
    std::wstring protectedRoot_;
    bool triedProtectedFolder_ = false;
    bool movedIn_ = false;
    bool scheduled_ = false;
};

// The browser control's data in the temporary folder. For SYSTEM that
// folder may be one that anyone can write, so anyone could have made the
// data folder: one that belongs to someone else is left alone, as is a
// temporary folder of someone else's.
void RemoveBrowserData() {
    std::wstring temp;
    TempFolder(temp);
    const HeldFolder tempFolder = HeldFolder::Open(temp);
    if (!tempFolder.Valid() || !HasTrustedOwner(tempFolder.Handle())) return;
    HeldFolder data;
    if (tempFolder.OpenChild(BROWSER_DATA_NAME, FolderUse::Remove, data) == OpenOutcome::Opened &&
        HasTrustedOwner(data.Handle())) {
        RemoveTree(std::move(data));
    }
}

// The machine's keys that a removal changes, where they exist. Opening each
// for change is the question the system answers for the whole removal: one
// that may not change them must not begin. Each is named by its writer.
struct MachineKey {
    RegistryKey key;
    bool packageOwned;  // an installer package removes it itself
};

const MachineKey MACHINE_KEYS[] = {
    {UninstallEntryKey(), true},
    {AppPathsKey(RegistryView::Native), true},
    {AppPathsKey(RegistryView::Wow32), true},
    {ProductKey(HKEY_LOCAL_MACHINE), false},
};

// Whether the key, where it exists, may be changed and deleted.
bool MayChange(const RegistryKey& key) {
    RegKey opened;
    const LONG result =
        RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_SET_VALUE | DELETE | ViewFlag(key.view), opened.Out());
    return result != ERROR_ACCESS_DENIED;
}

// Where the registry is withheld, the removal changes none of it.
bool MayChangeMachineSettings(bool msi, std::wstring& refused) {
    if (!IsIntegrationEnabled()) return true;
    auto check = [&refused](const RegistryKey& key) {
        if (MayChange(key)) return true;
        refused = KeyText(key.root, key.path, ViewFlag(key.view));
        return false;
    };
    for (const MachineKey& machineKey : MACHINE_KEYS) {
        if (msi && machineKey.packageOwned) continue;
        if (!check(machineKey.key)) return false;
    }
    // The machine's classes, each key the removal writes there: the
    // archiver's classes, and every extension it owns, which is given back.
    // The user's own classes are the user's to change.
    auto checkClass = [&](const std::wstring& name) { return check(ClassKeyOf(ClassRoot::Machine, name)); };
    for (const wchar_t* name : ARCHIVER_CLASSES) {
        if (!checkClass(name)) return false;
    }
    bool allowed = true;
    auto checkOwned = [&](const std::wstring& extension) {
        if (allowed && IsOwnedExtension(extension, ClassRoot::Machine)) allowed = checkClass(extension);
    };
    for (const AssociationType& type : ASSOCIATION_TYPES) ForEachExtension(type, checkOwned);
    checkOwned(RECOVERY_EXTENSION);
    return allowed;
}

// The programs that keep the installation's files in use, before anything
// goes: one closed after its registrations went would write its settings
// back. Asked, the user chooses: close them (the default), leave them to
// the restart, or stop the removal; silent, the switches choose. False
// when the removal stops here.
bool CloseProgramsInTheWay(const RemovalRun& run, const std::wstring& folder, const std::wstring& exe, FILE* list) {
    // The files a program may hold: not the folders, not this program and
    // its list, and not the shell's modules, which go out of the folder.
    std::vector<std::wstring> files;
    for (std::wstring& path : ListedPaths(list, folder)) {
        const std::wstring name = GetName(path);
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            SameName(name, GetName(exe)) || SameName(name, LIST_NAME) || IsShellModuleOf(path, folder)) {
            continue;
        }
        files.push_back(std::move(path));
    }
    rewind(list);
    const std::vector<RunningProgram> programs = FindRunningPrograms(folder, files);
    std::wstring names;
    size_t closable = 0;
    for (const RunningProgram& program : programs) {
        if (program.decision.rule == CloseRule::Never) continue;
        if (++closable <= NAMED_PROGRAMS) names += L"\r\n" + GetName(program.image);
    }
    if (closable == 0) return true;
    if (closable > NAMED_PROGRAMS) {
        names += L"\r\n(+" + IntToText(static_cast<int64_t>(closable - NAMED_PROGRAMS)) + L")";
    }

    bool close = run.closeApplications;
    if (run.silentLevel != 1) {
        std::wstring question;
        FormatText(question, GetText(IDS_CLOSEPROGRAMS), names);
        const int answer = ShowMessage(nullptr, question, GetText(IDS_UNINSTALLQEX),
                                       MB_YESNOCANCEL | MB_DEFBUTTON1 | MB_ICONWARNING | MB_SETFOREGROUND);
        if (answer != IDYES && answer != IDNO) {
            LogLine(L"close", L"asked to close them, the user stopped the removal: nothing was removed");
            return false;
        }
        close = answer == IDYES;
        LogLine(L"close", close ? L"asked to close them, the user agreed" : L"asked to close them, the user declined");
    }
    if (close) {
        ClosePrograms(programs, run.forceCloseApplications, CLOSE_WAIT_MS);
    } else {
        LogLine(L"close", L"they are left running: the files they hold are left to the restart");
    }
    return true;
}

}  // namespace

void BrowserDataFolder(std::wstring& path) {
    TempFolder(path);
    path = JoinPath(path, BROWSER_DATA_NAME);
}

bool MoveAsideForRestart(const std::wstring& path, HANDLE file) {
    std::wstring target = path;
    const bool held = file != nullptr && file != INVALID_HANDLE_VALUE;
    for (int i = 0; held && i < REBOOT_NAME_CANDIDATES; ++i) {
        const std::wstring candidate = path + L"." + IntToText(i) + L".tmp";
        if (MoveByHandle(file, candidate)) {
            target = candidate;
            break;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    }
    return ScheduleDeletionAtRestart(target);
}

bool RemoveListedFiles(FILE* list, const std::wstring& folder, const std::wstring& exe,
                       const std::vector<std::wstring>& ownFiles) {
    const std::wstring exeName = GetName(exe);
    // Every entry is reached from the folder's own handle; see FolderRemover.
    FolderRemover remover(folder);
    if (!remover.Valid()) return false;
    RestartDeletion restart;
    std::vector<std::wstring> entries = ListedPaths(list, folder);
    for (const std::wstring& name : ownFiles) entries.push_back(folder + name);
    // Deepest first, so that every folder comes after what lies inside it:
    // a chain of folders listed parent first goes in one pass, not in one
    // pass per level. Entries of one depth keep the list's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::wstring& a, const std::wstring& b) { return Depth(a) > Depth(b); });
    // Passes repeat while one removes anything, each over the entries still
    // there after the last: what went, named nothing, was refused or was
    // left for the restart is not tried again.
    for (;;) {
        bool progress = false;
        std::vector<std::wstring> left;
        for (std::wstring& path : entries) {
            std::wstring relative = path.substr(folder.size());
            while (!relative.empty() && relative.back() == L'\\') relative.pop_back();
            EntryRemoval removal = remover.Remove(relative);
            if (removal.outcome == RemoveOutcome::Removed) {
                progress = true;
            } else if (removal.outcome == RemoveOutcome::Kept) {
                // The running program and the list are left to later steps.
                const std::wstring name = GetName(path);
                if (removal.isFolder || SameName(name, exeName) || SameName(name, LIST_NAME)) {
                    left.push_back(std::move(path));
                } else {
                    restart.Schedule(path, removal.file, IsShellModuleOf(path, folder));
                }
            }
        }
        if (!progress) break;
        entries = std::move(left);
    }
    restart.Finish();
    return restart.Scheduled();
}

Outcome RemoveRegistrations(bool msi) {
    const SetupOptions none;
    // Read before the machine's product key, which holds the record, goes.
    const std::vector<RegistryKey> madeKeys = ReadMadeKeys();
    // The removal goes on past a refused change, so that as much as can go
    // goes; each refusal is in the log, and the first is the answer.
    Outcome outcome = Outcome::NothingToDo();
    // Before the machine's product key, which holds the records, goes.
    outcome.Merge(AssociateTypes(none));
    outcome.Merge(GiveBackRecoveryVolumes());
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH, nullptr, nullptr);
    outcome.Merge(RegisterShellExtensions(Act::Remove, none));
    outcome.Merge(UpdateShortcuts(none, L""));

    for (const wchar_t* name : ARCHIVER_CLASSES) outcome.Merge(DeleteKeyTree(ClassKeyOf(ClassRoot::Machine, name)));
    outcome.Merge(DeleteKeyTree(HKEY_CURRENT_USER, L""));
    // A settings file that came after setup takes the keys above; what setup
    // wrote into the registry before it, and the records of previous owners,
    // which always lie there, go as well.
    outcome.Merge(DeleteKeyTree(ProductKey(HKEY_CURRENT_USER)));
    outcome.Merge(DeleteKeyTree(ProductKey(HKEY_LOCAL_MACHINE)));
    // An installer package removes the entries it made itself.
    if (!msi) {
        outcome.Merge(RegisterUninstallEntry(Act::Remove));
        outcome.Merge(RegisterAppPath(Act::Remove));
    }
    // Last, the keys setup made on the way to its own, once nothing is left
    // in them, the deepest first; a key that stood before setup is never
    // noted, and one that holds anything stays.
    for (const RegistryKey& key : madeKeys) outcome.Merge(DeleteEmptyKey(key));
    return outcome;
}

int RunUninstall(const RemovalRun& run) {
    const std::wstring exe = GetModulePath();
    std::wstring installFolder = exe;
    RemoveName(installFolder);
    if (installFolder.empty()) {
        LogLine(L"run", L"the program's own folder is not known: nothing was removed");
        return ERROR_PATH_NOT_FOUND;
    }
    std::wstring folder = installFolder;
    AddSeparator(folder);

    // Silence answers yes; nobody else may be asked in a silent run.
    if (run.silentLevel != 1) {
        const std::wstring question =
            std::wstring(GetText(IDS_SETTINGSWARN)) + L"\r\n\r\n" + GetText(IDS_CONTINUEUNINSTALL);
        if (ShowMessage(nullptr, question, GetText(IDS_UNINSTALLQEX), MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) !=
            IDYES) {
            // Nothing was removed: whoever started us must not read success.
            LogLine(L"run", L"the removal was declined: nothing was removed");
            return 1;
        }
    }

    // An installer package removes its own files: it need not have a list.
    const std::wstring listPath = folder + LIST_NAME;
    Stream list;
    if (!run.msi) {
        // By its full path: the list of another folder must never be walked.
        list = OpenList(listPath);
        if (!list) {
            const DWORD error = GetLastError();
            LogLine(L"run", listPath + L" could not be opened (error " + IntToText(error) + L"): nothing was removed");
            std::wstring message;
            ShowMessage(nullptr, FormatText(message, GetText(IDS_CANNOTOPENLIST), LIST_NAME), GetText(IDS_UNINSTALLQEX),
                        MB_ICONERROR | MB_SETFOREGROUND);
            const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == 0;
            return missing ? ERROR_FILE_NOT_FOUND : static_cast<int>(error);
        }
    }
    // A settings file put beside the program, or in the user's folder, after
    // setup must not strand what setup wrote into the registry.
    FollowIntegrationRecord();
    // A removal that may not change the machine's settings would delete the
    // files and leave the list of installed programs naming them.
    std::wstring refusedKey;
    if (!MayChangeMachineSettings(run.msi, refusedKey)) {
        LogLine(L"run", L"no rights to change " + refusedKey + L": nothing was removed");
        ShowMessage(nullptr, GetText(IDS_REMOVEADMINREQUIRED), GetText(IDS_UNINSTALLQEX),
                    MB_ICONERROR | MB_SETFOREGROUND);
        return ERROR_ACCESS_DENIED;
    }
    if (!run.msi && !CloseProgramsInTheWay(run, folder, exe, list.get())) return 1;
    // The language module lies in the installation folder and goes next.
    const std::wstring rebootText = GetText(IDS_REBOOTREQUIRED);
    const std::wstring caption = GetText(IDS_UNINSTALLQEX);

    const Outcome registrations = RemoveRegistrations(run.msi);
    // The files go all the same: what stayed of the registrations is in the
    // log, and the exit code follows the files, as it always has.
    if (!registrations.Succeeded()) {
        LogLine(L"run", L"some registrations stayed (first error " + IntToText(registrations.Error()) + L")");
    }
    UnloadLanguageModule();
    // What setup itself wrote into the folder, which no installer's list or
    // package need name: the New-menu templates while they are setup's own.
    std::vector<std::wstring> ownFiles;
    for (const bool mainType : {true, false}) {
        if (HoldsOwnTemplate(folder + TemplateFileName(mainType), mainType)) {
            ownFiles.push_back(TemplateFileName(mainType));
        }
    }
    if (run.msi) {
        // The package removes its own files and folder; setup's would keep
        // the folder.
        const HeldFolder held = HeldFolder::Open(installFolder);
        for (const std::wstring& name : ownFiles) (void)RemoveEntry(held, name);
        return 0;
    }

    // A settings file written back at exit would keep the folder alive; one
    // elsewhere is left without the product's settings.
    CloseSettingsFileForRemoval(installFolder);
    // The installer's settings file goes with the listed files too.
    ownFiles.push_back(INSTALLER_SETTINGS_FILE);
    const bool scheduled = RemoveListedFiles(list.get(), folder, exe, ownFiles);
    list.reset();
    // Through the folder's handle, like the listed files: never a list
    // behind a link put in its place.
    (void)RemoveEntry(HeldFolder::Open(installFolder), LIST_NAME);

    RemoveBrowserData();

    if (scheduled) {
        ShowMessage(nullptr, rebootText, caption, MB_ICONINFORMATION | MB_SETFOREGROUND);
        // Only a folder of the product's own name: its restart entry comes
        // after those of the files inside it, and the system deletes it only
        // when they have left it empty. Never one whose path others could
        // make lead elsewhere before the restart. Silent too: the exit code
        // tells that a restart is due, and without this entry the emptied
        // folder would stay for good.
        // Nor one that nothing is left in: what was in use went elsewhere.
        // Nor a junction or a volume mounted there: at the restart the
        // system would remove the link, whatever an upgrade has laid into
        // its target since.
        if (SameName(GetName(installFolder), PRODUCT_NAME) && !StandardUsersCanRedirect(installFolder) &&
            IsPlainFolder(installFolder) && HoldsMoreThan(installFolder, GetName(exe))) {
            ScheduleDeletionAtRestart(installFolder);
        }
    }
    // The script deletes the program file by the name given here, which no
    // new installation into the folder can have.
    std::wstring program;
    if (SetProgramAside(exe, program)) {
        std::wstring temp;
        ScriptTempFolder(temp);
        StartRemovalScript(temp, program, installFolder, run.silentLevel);
    }
    if (!scheduled) return 0;
    // Done, but not before a restart: the code deployment tools read as that.
    LogLine(L"run", L"files in use are left for deletion at the next restart");
    return ERROR_SUCCESS_REBOOT_REQUIRED;
}
