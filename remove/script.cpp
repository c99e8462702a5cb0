#include "remove/script.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "settings/store.h"
#include "sys/access.h"
#include "sys/environment.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/libraries.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

constexpr DWORD TEMP_PATH_CAPACITY = MAX_PATH + 1;
// The program file may still be in use for a moment after the program ended.
constexpr int DELETE_ATTEMPTS = 5;
const wchar_t SCRIPT_BASE[] = L"Qex$Uninstall";
const wchar_t PROGRAM_ASIDE_BASE[] = L"Qex$Removed";
constexpr DWORD ALL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using TempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);

ScriptFolderHook scriptFolderHook = nullptr;

// GetTempPath2W where the system has it (Wine 8 does not), else null.
TempPath2Function FindTempPath2() {
    return SystemFunction<TempPath2Function>(GetModuleHandleW(L"kernel32"), "GetTempPath2W");
}

// The text in the code page, or false when it would not read back unchanged
// (a replaced letter, or a "?" that del takes as a wildcard).
bool ToCodePageExactly(const std::wstring& text, UINT codePage, std::string& bytes) {
    bytes.clear();
    if (text.empty()) return true;
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    bytes.resize(static_cast<size_t>(size));
    WideCharToMultiByte(codePage, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
    const int back = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (back != length) return false;
    std::wstring readBack(static_cast<size_t>(back), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, readBack.data(), back);
    return readBack == text;
}

bool FitsCodePage(const std::wstring& text, UINT codePage) {
    std::string bytes;
    return ToCodePageExactly(text, codePage, bytes);
}

bool IsAscii(const std::wstring& text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

// Whether the path, as the system resolves it now, leads to the object held.
bool NamesHeldObject(const std::wstring& path, HANDLE held) {
    const UniqueHandle handle = OpenFolderHandle(path, FILE_READ_ATTRIBUTES, ALL_SHARING);
    return handle && SameObject(IdentityOf(handle.Get()), IdentityOf(held));
}

// Whether two paths name the same file or folder.
bool SameObject(const std::wstring& one, const std::wstring& other) {
    const UniqueHandle held = OpenFolderHandle(one, FILE_READ_ATTRIBUTES, ALL_SHARING);
    return held && NamesHeldObject(other, held.Get());
}

// The short (8.3) form of the path when it is plain ASCII with no name
// ending in a dot or a blank, and names this very file or folder; empty
// when the volume keeps no such form.
std::wstring ExactShortForm(const std::wstring& path) {
    const std::wstring shortForm = ShortPathOf(path);
    if (shortForm.empty() || !IsAscii(shortForm) || NeedsExactForm(shortForm)) return L"";
    return SameObject(shortForm, path) ? shortForm : L"";
}

// How the script spells a path so that cmd reads back exactly that path,
// with every "%" doubled, since cmd expands %NAME% even inside quotes. A
// name ending in a dot or a blank would lose that character on its way to
// the system and name a sibling: only its short form goes, or no script. A
// letter beyond ASCII is read in the console's code page, which each user
// may set: the short form goes where there is one.
bool ScriptPathForm(const std::wstring& path, UINT codePage, std::wstring& form) {
    std::wstring exact = path;
    const bool endsInDotOrBlank = NeedsExactForm(path);
    if (endsInDotOrBlank || !IsAscii(path)) {
        const std::wstring shortForm = ExactShortForm(path);
        if (!shortForm.empty()) {
            exact = shortForm;
        } else if (endsInDotOrBlank) {
            return false;
        }
    }
    if (!FitsCodePage(exact, codePage)) return false;
    form.clear();
    for (wchar_t c : exact) {
        form += c;
        if (c == L'%') form += L'%';
    }
    return true;
}

// Takes the script and its folder away through the handles held, never by
// the path, which may lead elsewhere by now.
void DropScriptFolder(const HeldFolder& temp, HeldFolder scriptFolder, const std::wstring& scriptName) {
    (void)RemoveEntry(scriptFolder, scriptName);
    const std::wstring name = GetName(scriptFolder.Path());
    scriptFolder = HeldFolder();
    (void)RemoveEntry(temp, name);
}

// Moves this process's current folder out of one that may be someone
// else's. Where that fails the process stays there until it ends, which
// the log says.
void LeaveForTheSystemFolder() {
    std::wstring system;
    if (GetSystemFolder(system) && SetCurrentFolder(system)) return;
    const DWORD error = GetLastError();
    std::wstring current;
    GetCurrentFolder(current);
    LogLine(L"script", L"the current folder stays " + current + L": the system folder could not be entered - error " +
                           IntToText(error));
}

bool CommandInterpreterPath(std::wstring& path) {
    std::wstring folder;
    if (!GetSystemFolder(folder)) return false;
    path = JoinPath(folder, L"cmd.exe");
    return true;
}

}  // namespace

void TempFolder(std::wstring& path) {
    GetStringValue(HKEY_CURRENT_USER, L"Paths", L"TempFolder", path, L"");
    ExpandEnvironment(path);
    if (path.empty() || !IsDirectoryAttr(GetAttributes(path))) SystemTempFolder(path);
    AddSeparator(path);
}

void SystemTempFolder(std::wstring& path) {
    // For SYSTEM the newer call names the system's own protected folder,
    // not one that every user can write; for everyone else it gives what
    // the older one gives.
    const TempPath2Function tempPath2 = FindTempPath2();
    wchar_t buffer[TEMP_PATH_CAPACITY];
    const DWORD length =
        tempPath2 != nullptr ? tempPath2(TEMP_PATH_CAPACITY, buffer) : GetTempPathW(TEMP_PATH_CAPACITY, buffer);
    if (length == 0 || length > TEMP_PATH_CAPACITY || buffer[0] == L'\0') {
        path = L"\\qextemp\\";
    } else {
        path = buffer;
    }
}

bool RemovalScriptText(const std::wstring& exe, const std::wstring& folder, const std::wstring& script, int silentLevel,
                       std::string& text) {
    // cmd reads a batch file in the OEM code page, not the ANSI one.
    const UINT codePage = GetOEMCP();
    std::wstring exeForm, folderForm, scriptForm;
    if (!ScriptPathForm(exe, codePage, exeForm) || !ScriptPathForm(folder, codePage, folderForm) ||
        !ScriptPathForm(script, codePage, scriptForm)) {
        return false;
    }
    // Whatever console the script may reach is someone else's: it echoes
    // no command, and what its commands print goes nowhere.
    std::wstring lines = L"@echo off\r\n", line;
    lines += FormatText(line, L"\"%s\" /wait\r\n", exeForm);
    for (int i = 0; i < DELETE_ATTEMPTS; ++i) {
        lines += FormatText(line, L"del \"%s\" >nul 2>&1\r\n", exeForm);
        if (!folder.empty()) lines += FormatText(line, L"rd \"%s\" >nul 2>&1\r\n", folderForm);
        lines += FormatText(line, L"if not exist \"%s\" goto done\r\n", exeForm);
    }
    lines += L":done\r\n";
    if (silentLevel != 1) lines += FormatText(line, L"if exist \"%s\" \"%s\" /warning\r\n", exeForm, exeForm);
    lines += FormatText(line, L"del \"%s\" >nul 2>&1\r\n", scriptForm);
    return ToCodePageExactly(lines, codePage, text);
}

bool SetProgramAside(const std::wstring& exe, std::wstring& renamed) {
    renamed.clear();
    std::wstring folder = exe;
    RemoveName(folder);
    std::wstring name;
    if (!HeldFolder::Open(folder).RenameToUniqueName(GetName(exe), PROGRAM_ASIDE_BASE, L".exe", name)) {
        LogLine(L"file",
                L"kept " + exe + L": it could not be renamed for the script - error " + IntToText(GetLastError()));
        return false;
    }
    renamed = JoinPath(folder, name);
    return true;
}

void ScriptTempFolder(std::wstring& path) {
    if (!IsElevated()) {
        TempFolder(path);
        return;
    }
    // The newer call names the system's protected folder for SYSTEM only;
    // for anyone else it reads TMP and TEMP like the older one.
    const TempPath2Function tempPath2 = FindTempPath2();
    wchar_t buffer[TEMP_PATH_CAPACITY];
    if (tempPath2 != nullptr && RunsAsSystem()) {
        const DWORD length = tempPath2(TEMP_PATH_CAPACITY, buffer);
        if (length > 0 && length < TEMP_PATH_CAPACITY) {
            path.assign(buffer, length);
            AddSeparator(path);
            return;
        }
    }
    const UINT length = GetSystemWindowsDirectoryW(buffer, TEMP_PATH_CAPACITY);
    path = length > 0 && length < TEMP_PATH_CAPACITY ? JoinPath(std::wstring(buffer, length), L"Temp") : L"";
    AddSeparator(path);
}

bool IsPlainFolder(const std::wstring& folder) {
    std::wstring path = folder;
    while (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
    // The folder's own handle, opened from its parent without following it,
    // tells a link from a folder (and, where links open as their targets,
    // the system's name for it does).
    HeldFolder plain;
    return HeldFolder::Open(GetFolder(path)).OpenChild(GetName(path), FolderUse::Walk, plain) == OpenOutcome::Opened;
}

void StartRemovalScript(const std::wstring& tempFolder, const std::wstring& program, const std::wstring& folder,
                        int silentLevel) {
    // In a folder that someone else owns (a "\qextemp\" made beforehand,
    // say) the script's folder could be swapped for theirs.
    const HeldFolder temp = HeldFolder::Open(tempFolder);
    if (!temp.Valid() || !HasTrustedOwner(temp.Handle())) {
        LogLine(L"script", L"not started: the temporary folder " + tempFolder + L" is not the removal's to use");
        return;
    }

    // cmd reads a batch file line by line while it runs: the script lies in
    // a folder of its own that nobody else may write to, and cmd runs it
    // from that folder, by a name relative to it.
    const PrivateSecurity folderSecurity(SecuredObject::Folder);
    const PrivateSecurity fileSecurity(SecuredObject::File);
    HeldFolder scriptFolder;
    if (!temp.CreateUniqueFolder(SCRIPT_BASE, folderSecurity, scriptFolder)) return;
    const std::wstring folderName = GetName(scriptFolder.Path());
    const std::wstring scriptName = folderName + L".bat";
    // "rd" takes a junction or a mounted volume away whatever it leads to,
    // and an upgrade laid in through it right after would lose its path:
    // only a plain folder goes, decided before the script is written.
    const bool plainFolder = IsPlainFolder(folder);
    if (!plainFolder) LogLine(L"script", L"the folder " + folder + L" stays: it is not a plain folder");
    std::string text;
    UniqueHandle file;
    DWORD written = 0;
    const bool whole =
        RemovalScriptText(program, plainFolder ? folder : std::wstring(), L".\\" + scriptName, silentLevel, text) &&
        scriptFolder.CreateNewFile(scriptName, fileSecurity, file) &&
        WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    file.Reset();
    std::wstring interpreter;
    if (!whole || !CommandInterpreterPath(interpreter)) {
        DropScriptFolder(temp, std::move(scriptFolder), scriptName);
        return;
    }
    if (scriptFolderHook != nullptr) scriptFolderHook(scriptFolder.Path());
    // cmd is given the folder by its path: the path must still lead to the
    // folder made above, or cmd would run whatever script lies where it
    // leads now. Neither this process nor the script may hold the
    // installation folder open, or the script could not remove it.
    if (!SetCurrentFolder(scriptFolder.Path())) {
        LogLine(L"script",
                L"not started: " + scriptFolder.Path() + L" could not be entered - error " + IntToText(GetLastError()));
        DropScriptFolder(temp, std::move(scriptFolder), scriptName);
        return;
    }
    const bool same = NamesHeldObject(L".", scriptFolder.Handle()) &&
                      NamesHeldObject(scriptFolder.Path(), scriptFolder.Handle()) &&
                      NamesHeldObject(temp.Path(), temp.Handle());
    if (!same) {
        LogLine(L"script", L"not started: " + scriptFolder.Path() + L" no longer names the folder made for it");
        // The current folder is where the path led, which may be someone
        // else's folder; and one there would keep the folder from going.
        LeaveForTheSystemFolder();
        DropScriptFolder(temp, std::move(scriptFolder), scriptName);
        return;
    }
    // /d keeps AutoRun commands from moving elsewhere first, and /v:off
    // keeps a "!" in a path literal. cmd starts in the temporary folder and
    // runs the script from the script's folder, which keeps that folder from
    // being renamed meanwhile; back above it, it removes what is left of the
    // script and the folder. Started in the script's folder, cmd could not:
    // Wine's holds the folder it starts in until it ends, whatever "cd" says.
    // A folder it cannot enter runs nothing.
    std::wstring command;
    FormatText(command,
               L"\"%s\" /d /v:off /s /c \"cd \"%s\" && "
               L"(call \".\\%s\" & cd .. & del \"%s\\%s\" >nul 2>&1 & rd \"%s\" >nul 2>&1)\"",
               interpreter, folderName, scriptName, folderName, scriptName, folderName);
    std::vector<wchar_t> commandLine(command.begin(), command.end());
    commandLine.push_back(L'\0');

    // The script outlives this process, and a console this process was
    // started from (a batch file's) has gone on to other work by then: cmd
    // gets a console of its own with no window, and no standard handles,
    // which would otherwise be this process's, the caller's.
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       temp.Path().c_str(), &startup, &process)) {
        UniqueHandle processHandle(process.hProcess);
        UniqueHandle threadHandle(process.hThread);
        LogLine(L"script", L"started in " + scriptFolder.Path() + L": " + command);
    } else {
        LogLine(L"script", L"could not start " + command + L" - error " + IntToText(GetLastError()));
    }
}

void SetScriptFolderHookForTesting(ScriptFolderHook hook) { scriptFolderHook = hook; }
