// Stands in for the archiver's installer, a self-extracting program:
//   installer.exe -dFOLDER [-nNAME] [SWITCH...] [-- SETUP ARGUMENTS]
// names itself in "sfxname" (NAME instead, when given) and passes its
// command line, up to "--", in "sfxcmd", as the installer does, then starts
// "FOLDER\uninstall.exe -setup SETUP ARGUMENTS" from FOLDER, waits for it
// and ends with its exit code; 0xC0DE0001 when it could not start it or it
// did not end within three minutes (it is then ended).
#include <windows.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "sys/handles.h"

namespace {

constexpr DWORD NOT_RUN = 0xC0DE0001;
constexpr DWORD LONGEST_RUN_MS = 180000;

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = CommandLineArguments();
    if (arguments.empty()) return NOT_RUN;
    const int count = static_cast<int>(arguments.size());
    std::wstring folder, name;
    for (int i = 1; i < count && arguments[i] != L"--"; ++i) {
        const std::wstring argument = arguments[i];
        if (argument.compare(0, 2, L"-d") == 0) folder = argument.substr(2);
        if (argument.compare(0, 2, L"-n") == 0) name = argument.substr(2);
    }
    if (folder.empty()) return NOT_RUN;
    if (name.empty()) {
        wchar_t own[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return NOT_RUN;
        name.assign(own, length);
    }
    const std::wstring own = GetCommandLineW();
    const size_t rest = own.find(L" -- ");
    SetEnvironmentVariableW(L"sfxname", name.c_str());
    SetEnvironmentVariableW(L"sfxcmd", own.substr(0, rest).c_str());

    std::wstring commandLine = L"\"" + folder + L"\\uninstall.exe\" -setup";
    if (rest != std::wstring::npos) commandLine += own.substr(rest + 3);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &info)) {
        return NOT_RUN;
    }
    UniqueHandle process(info.hProcess), thread(info.hThread);
    if (WaitForSingleObject(process.Get(), LONGEST_RUN_MS) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), NOT_RUN);
        return NOT_RUN;
    }
    DWORD exitCode = NOT_RUN;
    GetExitCodeProcess(process.Get(), &exitCode);
    return static_cast<int>(exitCode);
}
