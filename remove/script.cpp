#include "remove/script.h"

#include <windows.h>

#include <vector>

#include "settings/store.h"
#include "sys/diskfile.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

constexpr DWORD TEMP_PATH_CAPACITY = MAX_PATH + 1;
constexpr unsigned CREATE_WRITE_ONLY = 2;
constexpr unsigned CREATE_NEW_ONLY = 0x40;
// Each failed attempt means another process took the name just found free.
constexpr int CREATE_ATTEMPTS = 10;
constexpr int DELETE_ATTEMPTS = 5;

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

std::wstring ShortForm(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return L"";
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

// How the script spells a path so that cmd reads back exactly that path: in
// its short form when the long one does not fit the code page, and with every
// "%" doubled, since cmd expands %NAME% even inside quotes.
bool ScriptPathForm(const std::wstring& path, UINT codePage, std::wstring& form) {
    std::wstring exact = path;
    if (!FitsCodePage(exact, codePage)) {
        exact = ShortForm(path);
        if (exact.empty() || !FitsCodePage(exact, codePage)) return false;
    }
    form.clear();
    for (wchar_t c : exact) {
        form += c;
        if (c == L'%') form += L'%';
    }
    return true;
}

bool CommandInterpreterPath(std::wstring& path) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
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
    wchar_t buffer[TEMP_PATH_CAPACITY];
    const DWORD length = GetTempPathW(TEMP_PATH_CAPACITY, buffer);
    if (length == 0 || length > TEMP_PATH_CAPACITY || buffer[0] == L'\0') {
        path = L"\\qextemp\\";
    } else {
        path = buffer;
    }
}

bool CreateTempFile(DiskFile& file, const std::wstring& baseName, std::wstring& name) {
    std::wstring folder;
    TempFolder(folder);
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::wstring candidate = folder + baseName;
        if (!MakeUniqueName(candidate, L".bat")) return false;
        if (file.Create(candidate, CREATE_WRITE_ONLY | CREATE_NEW_ONLY)) {
            name = candidate;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

bool RemovalScriptText(const std::wstring& exe, const std::wstring& folder, const std::wstring& script,
                       int silentLevel, std::string& text) {
    // cmd reads a batch file in the OEM code page, not the ANSI one.
    const UINT codePage = GetOEMCP();
    std::wstring exeForm, folderForm, scriptForm;
    if (!ScriptPathForm(exe, codePage, exeForm) || !ScriptPathForm(folder, codePage, folderForm) ||
        !ScriptPathForm(script, codePage, scriptForm)) {
        return false;
    }
    std::wstring lines, line;
    lines += FormatText(line, L"\"%s\" /wait\r\n", exeForm);
    for (int i = 0; i < DELETE_ATTEMPTS; ++i) {
        lines += FormatText(line, L"del \"%s\"\r\nrd \"%s\"\r\nif not exist \"%s\" goto done\r\n", exeForm, folderForm,
                            exeForm);
    }
    lines += L":done\r\n";
    if (silentLevel != 1) lines += FormatText(line, L"if exist \"%s\" \"%s\" /warning\r\n", exeForm, exeForm);
    lines += FormatText(line, L"del \"%s\"\r\n", scriptForm);
    return ToCodePageExactly(lines, codePage, text);
}

void StartRemovalScript(const std::wstring& exe, const std::wstring& folder, int silentLevel) {
    // A file created here and not closed is deleted with the object, so every
    // early return leaves no script behind.
    DiskFile file;
    std::wstring script;
    if (!CreateTempFile(file, L"Qex$Uninstall", script)) return;
    std::string text;
    if (!RemovalScriptText(exe, folder, script, silentLevel, text)) return;
    if (!file.Write(text.data(), text.size())) return;
    file.Close();

    std::wstring interpreter;
    if (!CommandInterpreterPath(interpreter)) return;
    std::wstring scriptFolder = script;
    RemoveName(scriptFolder);
    // Started in the script's folder and named relative to it, the script's
    // name on the command line holds no "%" that cmd would expand there; /d
    // keeps AutoRun commands from moving elsewhere first, and /v:off keeps a
    // "!" in a path literal.
    std::wstring command;
    FormatText(command, L"\"%s\" /d /v:off /c \".\\%s\"", interpreter, GetName(script));
    std::vector<wchar_t> commandLine(command.begin(), command.end());
    commandLine.push_back(L'\0');

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process = {};
    // Neither this process nor the script may hold the installation folder
    // open, or the script could not remove it.
    SetCurrentFolder(scriptFolder);
    if (CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       scriptFolder.c_str(), &startup, &process)) {
        UniqueHandle processHandle(process.hProcess);
        UniqueHandle threadHandle(process.hThread);
    }
}
