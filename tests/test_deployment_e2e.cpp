// What deployment tools and administrators meet with the real uninstall.exe:
// the switches their templates pass, the help box, a log without a path, one
// run at a time, and a run where nobody can answer a dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "regstate.h"
#include "removal.h"
#include "remove/script.h"
#include "res/product.h"
#include "res/resource.h"
#include "support.h"
#include "sys/handles.h"
#include "sys/paths.h"

namespace {

const wchar_t INSTALL_FOLDER[] = L"C:\\Program Files\\ZelvoxDeploy\\Zelvox";

bool Registered() { return reg::Exists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1); }

// A visible dialog or message box of the process, once it shows; null when
// none did within the time.
HWND WaitForDialogOf(DWORD processId, DWORD timeoutMs = 20000) {
    struct Search {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    for (DWORD waited = 0; search.found == nullptr && waited < timeoutMs; waited += 50) {
        EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto* s = reinterpret_cast<Search*>(parameter);
                DWORD owner = 0;
                wchar_t name[16] = {};
                GetWindowThreadProcessId(window, &owner);
                GetClassNameW(window, name, 16);
                if (owner != s->processId || std::wstring(name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
                s->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) Sleep(50);
    }
    return search.found;
}

std::wstring BoxText(HWND box) {
    wchar_t text[4096] = {};
    // The box may show before its text is set.
    for (int i = 0; i < 100 && text[0] == L'\0'; ++i) {
        GetDlgItemTextW(box, 0xFFFF, text, 4096);
        if (text[0] == L'\0') Sleep(50);
    }
    return text;
}

// The logs named like those "/LOG" without a path makes, in the folder.
std::vector<std::wstring> TemporaryLogs(const std::wstring& folder) {
    std::vector<std::wstring> logs;
    for (const std::wstring& name : FilesIn(folder)) {
        if (name.compare(0, 7, L"Zelvox-") == 0 && name.size() > 4 && name.substr(name.size() - 4) == L".log") {
            logs.push_back(name);
        }
    }
    return logs;
}

}  // namespace

// The silent switches of the common templates are /S, for setup and removal
// alike; what asks for no restart or no message box changes nothing; a
// switch that is none of them still runs nothing.
TEST(DeploymentSwitches, TemplatesSilentSwitchesRunBothJobsSilently) {
    for (const wchar_t* silent : {L"/VERYSILENT", L"/silent", L"/QUIET", L"/qn"}) {
        SCOPED_TRACE(Narrow(silent));
        const Installation installation(INSTALL_FOLDER);
        ASSERT_TRUE(installation.Made());
        MessageBoxes boxes(IDYES);
        EXPECT_EQ(installation.Run(std::wstring(L"-setup -initD1 ") + silent), 0u);
        EXPECT_TRUE(Registered());
        EXPECT_EQ(installation.Run(std::wstring(silent) + L" /SUPPRESSMSGBOXES /SP- /NORESTART"), 0u);
        EXPECT_TRUE(WaitUntilGone(installation.Folder()));
        EXPECT_FALSE(Registered());
        EXPECT_TRUE(boxes.Seen().empty()) << "a silent run showed a window";
    }
    const Installation installation(INSTALL_FOLDER);
    ASSERT_TRUE(installation.Made());
    EXPECT_EQ(installation.Run(L"/VERYLOUD"), static_cast<DWORD>(ERROR_INVALID_COMMAND_LINE));
    EXPECT_TRUE(Exists(installation.File(L"Uninstall.lst")));
}

// "/?" and "/HELP" show the switches and the exit codes and do nothing else;
// silent, they show nothing.
TEST(DeploymentSwitches, HelpShowsTheSwitchesAndRemovesNothing) {
    const Installation installation(INSTALL_FOLDER);
    ASSERT_TRUE(installation.Made());
    for (const wchar_t* help : {L"/?", L"/HELP", L"-help"}) {
        SCOPED_TRACE(Narrow(help));
        StartedProgram program = StartProgram(Quoted(installation.Exe()) + L" " + help, installation.Folder());
        ASSERT_TRUE(program.process);
        const HWND box = WaitForDialogOf(program.id);
        ASSERT_NE(box, nullptr) << "no help box";
        EXPECT_EQ(BoxText(box), ProgramText(IDS_SWITCHHELP));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(program.Wait(20000), 0u);
    }
    MessageBoxes boxes(IDYES);
    EXPECT_EQ(installation.Run(L"/S /?"), 0u);
    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_TRUE(Exists(installation.Exe()));
    EXPECT_TRUE(Exists(installation.File(L"Uninstall.lst")));
}

// "/LOG" without a path: a log of its own in the run's temporary folder,
// which a second run does not write into.
TEST(DeploymentSwitches, LogWithoutAPathGoesToTheTemporaryFolder) {
    const Installation installation(INSTALL_FOLDER);
    ASSERT_TRUE(installation.Made());
    std::wstring folder;
    ScriptTempFolder(folder);
    const std::vector<std::wstring> before = TemporaryLogs(folder);
    ASSERT_EQ(installation.Run(L"-setup -s /LOG"), 0u);
    ASSERT_EQ(installation.Run(L"/S /log"), 0u);
    EXPECT_TRUE(WaitUntilGone(installation.Folder()));
    std::vector<std::wstring> made;
    for (const std::wstring& name : TemporaryLogs(folder)) {
        if (std::find(before.begin(), before.end(), name) == before.end()) made.push_back(name);
    }
    ASSERT_EQ(made.size(), 2u) << "the logs of two runs";
    std::string both;
    for (const std::wstring& name : made) {
        const std::string text = ReadBytes(JoinPath(folder, name));
        EXPECT_NE(text.find("exit code 0"), std::string::npos) << Narrow(name);
        both += text;
        DeleteFileW(JoinPath(folder, name).c_str());
    }
    EXPECT_NE(both.find("-setup -s /LOG"), std::string::npos);
    EXPECT_NE(both.find("/S /log"), std::string::npos);
}

// A preset the program does not understand in part still sets up with the
// rest, and the log names each part it took as nothing.
TEST(DeploymentSwitches, APresetNotUnderstoodIsLogged) {
    const Installation installation(INSTALL_FOLDER);
    ASSERT_TRUE(installation.Made());
    const std::wstring log = installation.Folder() + L"-preset.log";
    ASSERT_EQ(installation.Run(L"-setup -s -initD1Z1M2P0x /LOG=" + Quoted(log)), 0u);
    const std::string text = ReadBytes(log);
    DeleteFileW(log.c_str());
    for (const char* part : {"\"Z1\" at 3", "\"M2\" at 5", "\"x\" at 9"}) {
        EXPECT_NE(text.find(std::string(part) + " is not understood"), std::string::npos) << part << "\n" << text;
    }
    for (const char* part : {"\"D1\"", "\"P0\""}) EXPECT_EQ(text.find(part), std::string::npos) << part;
    EXPECT_TRUE(Registered());
    EXPECT_EQ(installation.Run(L"/S"), 0u);
    EXPECT_TRUE(WaitUntilGone(installation.Folder()));
}

// A removal started while a setup waits in its dialog ends at once with
// 1618 and changes nothing; asked, it says why. Once the setup has ended,
// the same removal runs.
TEST(RunLock, ASecondRunWaitsItsTurnAndChangesNothing) {
    const Installation installation(INSTALL_FOLDER);
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    RegistryState before;
    ReadKeyTree(std::wstring(L"HKLM\\") + UNINSTALL_KEY, before);
    ReadKeyTree(std::wstring(L"HKLM\\") + PRODUCT_KEY, before);
    const std::set<std::wstring> files = FilesIn(installation.Folder());

    StartedProgram setup = StartProgram(Quoted(installation.Exe()) + L" -setup", installation.Folder());
    ASSERT_TRUE(setup.process);
    const HWND dialog = WaitForDialogOf(setup.id);
    ASSERT_NE(dialog, nullptr) << "the setup dialog did not show";

    const std::wstring log = installation.Folder() + L"-removal.log";
    EXPECT_EQ(installation.Run(L"/S /LOG=" + Quoted(log)), static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING));
    EXPECT_NE(ReadBytes(log).find("another setup or removal is running"), std::string::npos) << ReadBytes(log);
    DeleteFileW(log.c_str());

    // Asked, the second run says so in a box.
    StartedProgram second = StartProgram(Quoted(installation.Exe()), installation.Folder());
    ASSERT_TRUE(second.process);
    const HWND box = WaitForDialogOf(second.id);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BoxText(box), ProgramText(IDS_ALREADYRUNNING));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(second.Wait(20000), static_cast<DWORD>(ERROR_INSTALL_ALREADY_RUNNING));

    RegistryState after;
    ReadKeyTree(std::wstring(L"HKLM\\") + UNINSTALL_KEY, after);
    ReadKeyTree(std::wstring(L"HKLM\\") + PRODUCT_KEY, after);
    EXPECT_TRUE(RegistryChanges(before, after).empty());
    EXPECT_EQ(FilesIn(installation.Folder()), files);

    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(setup.Wait(20000), 1u);
    EXPECT_EQ(installation.Run(L"/S"), 0u);
    EXPECT_TRUE(WaitUntilGone(installation.Folder()));
    EXPECT_FALSE(Registered());
}

// A run in a window station nobody sees (a service's) would wait for ever
// in its dialog: it ends at once as a dialog not shown, changes nothing and
// says why; silent, it runs.
TEST(NobodyToAnswer, ADialogRunInAHiddenWindowStationEndsAtOnce) {
    const Installation installation(INSTALL_FOLDER);
    ASSERT_TRUE(installation.Made());
    const HWINSTA own = GetProcessWindowStation();
    HWINSTA station = CreateWindowStationW(L"QexHidden", 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(station, nullptr) << GetLastError();
    ASSERT_TRUE(SetProcessWindowStation(station));
    HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    USEROBJECTFLAGS flags{};
    const bool readFlags = GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr);
    SetProcessWindowStation(own);
    ASSERT_NE(desktop, nullptr);
    ASSERT_TRUE(readFlags);
    ASSERT_EQ(flags.dwFlags & WSF_VISIBLE, 0u) << "this system shows every window station";

    // The program in that station's desktop, its exit code once it ended.
    auto runHidden = [&](const std::wstring& arguments) {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        wchar_t desktopName[] = L"QexHidden\\Default";
        startup.lpDesktop = desktopName;
        std::wstring command = Quoted(installation.Exe()) + L" " + arguments;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(installation.Exe().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            installation.Folder().c_str(), &startup, &info)) {
            return static_cast<DWORD>(-1);
        }
        UniqueHandle process(info.hProcess), thread(info.hThread);
        DWORD exitCode = static_cast<DWORD>(-1);
        if (WaitForSingleObject(process.Get(), 20000) != WAIT_OBJECT_0) {
            TerminateProcess(process.Get(), exitCode);
            return exitCode;
        }
        GetExitCodeProcess(process.Get(), &exitCode);
        return exitCode;
    };
    const std::wstring log = installation.Folder() + L"-hidden.log";
    EXPECT_EQ(runHidden(L"-setup /LOG=" + Quoted(log)), 1u) << "-1: the run waited for an answer";
    EXPECT_FALSE(Registered());
    EXPECT_NE(ReadBytes(log).find("nobody can answer"), std::string::npos) << ReadBytes(log);
    EXPECT_EQ(runHidden(L"/LOG=" + Quoted(log)), 1u);
    EXPECT_TRUE(Exists(installation.File(L"Uninstall.lst")));
    DeleteFileW(log.c_str());
    EXPECT_EQ(runHidden(L"-setup -s"), 0u);
    EXPECT_TRUE(Registered());
    EXPECT_EQ(runHidden(L"/S"), 0u);
    EXPECT_TRUE(WaitUntilGone(installation.Folder()));
    CloseDesktop(desktop);
    CloseWindowStation(station);
}
