// The run of uninstall.exe from its command line to its exit code: switches
// that run no job, its own path, and the warning it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "res/resource.h"
#include "support.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

struct TimedRun {
    DWORD exitCode = static_cast<DWORD>(-1);
    ULONGLONG milliseconds = 0;
};

TimedRun RunTimed(const std::wstring& commandLine, const std::wstring& application = L"") {
    TimedRun run;
    const ULONGLONG started = GetTickCount64();
    StartedProgram program = StartProgram(commandLine, L"", application);
    if (!program.process) return run;
    run.exitCode = program.Wait(30000);
    if (run.exitCode != static_cast<DWORD>(-1)) run.milliseconds = GetTickCount64() - started;
    return run;
}

std::wstring WindowText(HWND window) {
    std::vector<wchar_t> buffer(GetWindowTextLengthW(window) + 1);
    GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// A message box is a top-level dialog of the program's process.
HWND FindMessageBox(DWORD processId) {
    struct Search {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    for (int i = 0; i < 200 && search.found == nullptr; ++i) {
        EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto* s = reinterpret_cast<Search*>(parameter);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner != s->processId || ClassName(window) != L"#32770" || !IsWindowVisible(window)) return TRUE;
                s->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) Sleep(50);
    }
    return search.found;
}

struct BoxContent {
    std::wstring text;
    bool hasIcon = false;
};

BoxContent ReadMessageBox(HWND box) {
    BoxContent content;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM parameter) -> BOOL {
            auto* c = reinterpret_cast<BoxContent*>(parameter);
            if (ClassName(child) != L"Static") return TRUE;
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                c->hasIcon = true;
            } else {
                c->text += WindowText(child);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&content));
    return content;
}

}  // namespace

// Known switches that run no job end with 0; a switch the program does not
// know runs nothing either, and says so with "invalid command line" (1639),
// so that a deployment that added one never counts a removal as done.
TEST(Program, SwitchesWithoutAJobEndAtOnceAndUnknownOnesSaySo) {
    const std::wstring program = Quoted(UninstallExePath());
    const TimedRun wait = RunTimed(program + L" -wait");
    EXPECT_EQ(wait.exitCode, 0u);
    EXPECT_GE(wait.milliseconds, 2000u);
    EXPECT_LT(wait.milliseconds, 15000u);
    const struct {
        const wchar_t* arguments;
        DWORD exitCode;
    } cases[] = {
        {L" -noexplorer", 0},
        {L" -noexit -extall", 0},
        {L" -", ERROR_INVALID_COMMAND_LINE},
        {L" /", ERROR_INVALID_COMMAND_LINE},
        {L" /VERYLOUD", ERROR_INVALID_COMMAND_LINE},
        {L" /quietly /S", ERROR_INVALID_COMMAND_LINE},
        {L" -noexplorer -unknown", ERROR_INVALID_COMMAND_LINE},
    };
    for (const auto& c : cases) {
        const TimedRun run = RunTimed(program + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << Narrow(c.arguments);
        // Whatever starting a process costs here, the wait adds two seconds to
        // it; a second of that is left for a busy machine.
        EXPECT_LT(run.milliseconds + 1000, wait.milliseconds) << Narrow(c.arguments);
    }
}

// "D:\x -wait\Zelvox\uninstall.exe", unquoted, is one path to Windows, which
// starts the shortest blank-ended prefix that names a file.
TEST(Program, OwnPathIsNeverASwitchButASwitchInItsPlaceIs) {
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"x -wait";
    ASSERT_EQ(MakeDir(folder), MakeDirOutcome::Made);
    const std::wstring copy = JoinPath(folder, L"uninstall.exe");
    ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), copy.c_str(), FALSE));

    const TimedRun wait = RunTimed(copy + L" -wait");
    EXPECT_EQ(wait.exitCode, 0u);
    EXPECT_GE(wait.milliseconds, 2000u);
    const TimedRun unquoted = RunTimed(copy + L" -noexplorer");
    EXPECT_EQ(unquoted.exitCode, 0u);
    EXPECT_LT(unquoted.milliseconds + 1000, wait.milliseconds);

    // Started by name with a command line of switches alone: the first one,
    // which names no program, is a switch too.
    const TimedRun chosen = RunTimed(L"-wait -noexplorer", copy);
    EXPECT_EQ(chosen.exitCode, 0u);
    EXPECT_GE(chosen.milliseconds, 2000u);
}

namespace {

// Starts the program with -warning, reads the message box it shows, closes
// it and returns what it showed.
void ExpectWarning(const std::wstring& programPath) {
    StartedProgram program = StartProgram(Quoted(programPath) + L" -warning");
    ASSERT_TRUE(program.process);
    const HWND box = FindMessageBox(program.id);
    if (box == nullptr) TerminateProcess(program.process.Get(), 99);
    ASSERT_NE(box, nullptr) << "no message box";
    // The box may show before its text is set.
    BoxContent content = ReadMessageBox(box);
    for (int i = 0; i < 100 && content.text.empty(); ++i) {
        Sleep(50);
        content = ReadMessageBox(box);
    }
    const std::wstring caption = WindowText(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(WaitForSingleObject(program.process.Get(), 10000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(program.process.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);

    std::wstring detail;
    FormatText(detail, ProgramText(IDS_UNINSTALLSHOULDDELETE).c_str(), programPath);
    EXPECT_EQ(content.text, ProgramText(IDS_UNINSTALLCOMPLETED) + L"\n" + detail);
    EXPECT_NE(content.text.find(programPath), std::wstring::npos) << Narrow(content.text);
    EXPECT_EQ(caption, ProgramText(IDS_UNINSTALLQEX));
    EXPECT_FALSE(caption.empty());
    EXPECT_TRUE(content.hasIcon);
}

}  // namespace

TEST(Program, WarningShowsTheProgramsPath) { ExpectWarning(UninstallExePath()); }

// A path of more than 256 characters needs the second buffer of the
// module-path lookup.
TEST(Program, WarningShowsALongPathWhole) {
    ScratchFolder scratch;
    std::wstring folder = scratch.Path();
    const size_t wanted = 258 - std::wstring(L"\\uninstall.exe").size();
    while (folder.size() + 1 < wanted) {
        folder = JoinPath(folder, std::wstring(std::min<size_t>(60, wanted - folder.size() - 1), L'p'));
        ASSERT_EQ(MakeDir(folder), MakeDirOutcome::Made);
    }
    const std::wstring copy = JoinPath(folder, L"uninstall.exe");
    ASSERT_EQ(copy.size(), 258u);
    ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), copy.c_str(), FALSE));
    ExpectWarning(copy);
}
