#include "remove/running.h"

#include <restartmanager.h>
#include <tlhelp32.h>

#include <map>

#include "sys/libraries.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/starter.h"
#include "sys/strings.h"

namespace {

constexpr DWORD ALL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long an ended program may take to be gone.
constexpr DWORD END_WAIT_MS = 5000;
// Restart Manager's answer grows while it is asked; a few rounds settle it.
constexpr int LIST_ROUNDS = 4;

// Processes the system cannot do without. A program of one of these names
// is left alone wherever it lies: closing one by mistake ends the session,
// leaving one only costs a restart.
const wchar_t* const SYSTEM_PROCESS_NAMES[] = {
    L"System",       L"Registry",  L"smss.exe",   L"csrss.exe",   L"wininit.exe",     L"winlogon.exe",
    L"services.exe", L"lsass.exe", L"lsaiso.exe", L"svchost.exe", L"fontdrvhost.exe", L"dwm.exe",
};

const wchar_t SHELL_NAME[] = L"explorer.exe";

// The system's normalised full name of the file or folder a path names:
// long names, its own letter case, links on the way resolved.
std::wstring NormalisedPath(const std::wstring& path) {
    const UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, ALL_SHARING, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring name;
    if (!file || !CallForString(
                     [&file](wchar_t* buffer, DWORD capacity) {
                         return GetFinalPathNameByHandleW(file.Get(), buffer, capacity,
                                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
                     },
                     name)) {
        return L"";
    }
    return WithoutLongPrefix(name);
}

std::wstring ImageOf(HANDLE process) {
    std::wstring image;
    DWORD length = 0x8000;
    std::vector<wchar_t> buffer(length);
    if (QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) image.assign(buffer.data(), length);
    return image;
}

// Opened to be watched and, if it comes to it, ended; where ending is
// refused, to be watched only.
UniqueHandle OpenProgram(DWORD id) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
    if (!process) process.Reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id));
    return process;
}

bool StillRunning(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// Whether the process runs under one of the accounts the system runs its
// services under; false when that cannot be read (examined says so).
bool RunsAsSystemAccount(HANDLE process, bool& examined) {
    UniqueHandle token;
    examined = OpenProcessToken(process, TOKEN_QUERY, token.Out()) != FALSE;
    if (!examined) return false;
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    DWORD size = 0;
    examined = GetTokenInformation(token.Get(), TokenUser, buffer, sizeof(buffer), &size) != FALSE;
    if (!examined) return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    return IsWellKnownSid(user, WinLocalSystemSid) || IsWellKnownSid(user, WinLocalServiceSid) ||
           IsWellKnownSid(user, WinNetworkServiceSid);
}

bool IsCritical(HANDLE process) {
    // Only systems from Windows 8.1 on can tell.
    using IsProcessCriticalFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto isCritical =
        SystemFunction<IsProcessCriticalFunction>(GetModuleHandleW(L"kernel32"), "IsProcessCritical");
    BOOL critical = FALSE;
    return isCritical != nullptr && isCritical(process, &critical) && critical;
}

DWORD SessionOf(DWORD id) {
    DWORD session = 0;
    return ProcessIdToSessionId(id, &session) ? session : MAXDWORD;
}

DWORD ShellProcessId() {
    DWORD id = 0;
    if (HWND shell = GetShellWindow()) GetWindowThreadProcessId(shell, &id);
    return id;
}

// What Restart Manager said of a process, and the traits it read from it.
struct Found {
    UniqueHandle process;
    std::wstring image;
    ProcessTraits traits;
    const wchar_t* how = L"";
};

void ReadTraits(DWORD id, Found& found) {
    ProcessTraits& traits = found.traits;
    traits.self = id == GetCurrentProcessId();
    if (!found.process) {
        traits.examined = false;
        return;
    }
    bool examined = false;
    traits.service = traits.service || RunsAsSystemAccount(found.process.Get(), examined);
    traits.examined = examined;
    const std::wstring name = GetName(found.image);
    traits.shell = traits.shell || id == ShellProcessId() || SameName(name, SHELL_NAME);
    traits.systemNeeds = traits.systemNeeds || IsSystemProcessName(name) || IsCritical(found.process.Get());
    traits.otherSession = SessionOf(id) != SessionOf(GetCurrentProcessId());
}

// The programs whose file lies in the folder.
void FindInFolder(const std::wstring& folder, std::map<DWORD, Found>& found) {
    std::wstring normalisedFolder = NormalisedPath(folder);
    if (normalisedFolder.empty()) {
        LogLine(L"close", L"the folder " + folder + L" cannot be opened: programs running from it are not looked for");
        return;
    }
    AddSeparator(normalisedFolder);
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        LogLine(L"close", L"the running programs cannot be listed (error " + IntToText(GetLastError()) + L")");
        return;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        const UniqueHandle looked(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        // A process whose file cannot be read is no program of the folder's
        // that could be told from the others.
        if (!looked) continue;
        std::wstring image = ImageOf(looked.Get());
        if (image.empty()) continue;
        // A program whose file is gone or cannot be opened is compared by
        // the path it was started by.
        std::wstring normalised = NormalisedPath(image);
        if (normalised.empty()) normalised = FullPathOf(image);
        if (!LiesInside(normalised, normalisedFolder)) continue;
        Found& program = found[entry.th32ProcessID];
        // While the first handle is held, the id names the same process.
        program.process = OpenProgram(entry.th32ProcessID);
        program.image = std::move(normalised);
        program.how = L"runs from the folder";
    }
}

// The processes that hold one of the files, as Restart Manager tells them
// (Windows only: Wine's tells none).
void FindHolders(const std::vector<std::wstring>& files, std::map<DWORD, Found>& found) {
    if (files.empty()) return;
    const UniqueModule library(LoadSystemLibrary(L"rstrtmgr.dll"));
    using StartSession = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
    using RegisterResources = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
    using GetList = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);
    using EndSession = DWORD(WINAPI*)(DWORD);
    const auto startSession = SystemFunction<StartSession>(library.Get(), "RmStartSession");
    const auto registerResources = SystemFunction<RegisterResources>(library.Get(), "RmRegisterResources");
    const auto getList = SystemFunction<GetList>(library.Get(), "RmGetList");
    const auto endSession = SystemFunction<EndSession>(library.Get(), "RmEndSession");
    if (startSession == nullptr || registerResources == nullptr || getList == nullptr || endSession == nullptr) {
        LogLine(L"close", L"the Restart Manager is not available: programs holding files are not looked for");
        return;
    }
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    DWORD result = startSession(&session, 0, key);
    if (result != ERROR_SUCCESS) {
        LogLine(L"close", L"the Restart Manager refused a session (error " + IntToText(result) + L")");
        return;
    }
    std::vector<LPCWSTR> names;
    for (const std::wstring& file : files) names.push_back(file.c_str());
    std::vector<RM_PROCESS_INFO> holders;
    result = registerResources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr);
    for (int round = 0; result == ERROR_SUCCESS && round < LIST_ROUNDS; ++round) {
        UINT needed = 0;
        UINT count = static_cast<UINT>(holders.size());
        DWORD reasons = 0;
        result = getList(session, &needed, &count, holders.data(), &reasons);
        if (result == ERROR_SUCCESS) {
            holders.resize(count);
            break;
        }
        if (result == ERROR_MORE_DATA) {
            holders.resize(needed);
            result = ERROR_SUCCESS;
        }
    }
    endSession(session);
    if (result != ERROR_SUCCESS) {
        LogLine(L"close",
                L"the Restart Manager could not list the programs holding files (error " + IntToText(result) + L")");
        holders.clear();
    }
    LogLine(L"close", L"the Restart Manager names " + IntToText(static_cast<int64_t>(holders.size())) +
                          L" process(es) holding the installation's files");
    for (const RM_PROCESS_INFO& holder : holders) {
        const DWORD id = holder.Process.dwProcessId;
        Found& program = found[id];
        if (!program.process) {
            UniqueHandle process = OpenProgram(id);
            // The id named the process that began then; a later one may hold it now.
            const FILETIME started = ProcessStartTime(process.Get());
            if (process && CompareFileTime(&started, &holder.Process.ProcessStartTime) == 0) {
                program.process = std::move(process);
                program.image = ImageOf(program.process.Get());
            }
            program.how = L"holds a listed file";
        }
        if (program.image.empty()) program.image = holder.strAppName;
        program.traits.shell = program.traits.shell || holder.ApplicationType == RmExplorer;
        program.traits.systemNeeds = program.traits.systemNeeds || holder.ApplicationType == RmCritical;
        program.traits.service = program.traits.service || holder.ApplicationType == RmService;
    }
}

// The visible windows of this desktop that own no other, by process: the
// windows a user would close.
std::map<DWORD, std::vector<HWND>> TopLevelWindows() {
    std::map<DWORD, std::vector<HWND>> windows;
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
            DWORD id = 0;
            GetWindowThreadProcessId(window, &id);
            (*reinterpret_cast<std::map<DWORD, std::vector<HWND>>*>(context))[id].push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::wstring Described(const RunningProgram& program) {
    return program.image + L" (process " + IntToText(program.id) + L")";
}

}  // namespace

CloseDecision DecideClosing(const ProcessTraits& traits) {
    if (traits.self) return {CloseRule::Never, L"this removal itself"};
    if (!traits.examined) return {CloseRule::Never, L"it cannot be examined with this removal's rights"};
    if (traits.shell) return {CloseRule::Never, L"the shell is never closed"};
    if (traits.systemNeeds) return {CloseRule::Never, L"the system needs it"};
    if (traits.service) return {CloseRule::Never, L"a service, or a program of the system's own accounts"};
    if (traits.otherSession) {
        return {CloseRule::ForcedOnly,
                L"it runs in another session, whose windows cannot be asked: only forcing ends it"};
    }
    return {CloseRule::Ask, L"it may be asked to close"};
}

bool IsSystemProcessName(const std::wstring& fileName) {
    for (const wchar_t* name : SYSTEM_PROCESS_NAMES) {
        if (SameName(fileName, name)) return true;
    }
    return false;
}

bool LiesInside(const std::wstring& path, const std::wstring& folder) {
    return !folder.empty() && path.size() > folder.size() && SameName(path.substr(0, folder.size()), folder);
}

std::vector<RunningProgram> FindRunningPrograms(const std::wstring& folder, const std::vector<std::wstring>& files) {
    std::map<DWORD, Found> found;
    FindInFolder(folder, found);
    FindHolders(files, found);
    std::vector<RunningProgram> programs;
    for (auto& [id, program] : found) {
        ReadTraits(id, program);
        RunningProgram running;
        running.id = id;
        running.image = std::move(program.image);
        running.process = std::move(program.process);
        running.decision = DecideClosing(program.traits);
        LogLine(L"close", L"found " + Described(running) + L": " + program.how + L"; " + running.decision.reason);
        programs.push_back(std::move(running));
    }
    return programs;
}

void ClosePrograms(const std::vector<RunningProgram>& programs, bool force, DWORD waitMs) {
    const std::map<DWORD, std::vector<HWND>> windows = TopLevelWindows();
    std::vector<const RunningProgram*> asked;
    for (const RunningProgram& program : programs) {
        if (program.decision.rule != CloseRule::Ask || !StillRunning(program.process.Get())) continue;
        const auto own = windows.find(program.id);
        if (own == windows.end()) {
            LogLine(L"close", Described(program) + L" has no window to ask");
            continue;
        }
        for (HWND window : own->second) PostMessageW(window, WM_CLOSE, 0, 0);
        LogLine(L"close", L"asked " + Described(program) + L" to close (" +
                              IntToText(static_cast<int64_t>(own->second.size())) + L" window(s))");
        asked.push_back(&program);
    }
    // One wait for them all: each gets what is left of it.
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (const RunningProgram* program : asked) {
        const ULONGLONG now = GetTickCount64();
        WaitForSingleObject(program->process.Get(), now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    }
    for (const RunningProgram& program : programs) {
        if (program.decision.rule == CloseRule::Never) continue;
        if (!StillRunning(program.process.Get())) {
            LogLine(L"close", L"closed " + Described(program));
        } else if (!force) {
            LogLine(L"close", L"left running " + Described(program) + L": its files are left to the restart");
        } else if (TerminateProcess(program.process.Get(), ERROR_PROCESS_ABORTED) &&
                   WaitForSingleObject(program.process.Get(), END_WAIT_MS) == WAIT_OBJECT_0) {
            LogLine(L"close", L"ended " + Described(program) + L" by force");
        } else {
            LogLine(L"close", L"could not end " + Described(program) + L" (error " + IntToText(GetLastError()) +
                                  L"): its files are left to the restart");
        }
    }
}
