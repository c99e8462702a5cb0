// The programs in the removal's way: which may be closed, how they are
// found, and the real uninstall.exe closing a running stand-in archiver, or
// leaving it to the restart, by the switches and by the user's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "regstate.h"
#include "removal.h"
#include "remove/running.h"
#include "support.h"
#include "sys/paths.h"

namespace {

std::wstring ArchiverPath() { return BinDir() + L"\\archiver.exe"; }

// The stand-in archiver (or a copy of it), running with its window until
// it is closed, or ended with the object.
class StandInArchiver {
public:
    StandInArchiver(const std::wstring& program, const std::wstring& name, bool refuses,
                    const std::wstring& module = L"")
        : ready_(CreateEventW(nullptr, TRUE, FALSE, (name + L".ready").c_str())) {
        std::wstring command = Quoted(program) + L" " + name + (refuses ? L" refuses" : L" closes");
        if (!module.empty()) command += L" " + Quoted(module);
        started_ = StartProgram(command, L"", program, CREATE_NO_WINDOW);
        // If the program never started, running_ stays false, and Ready and Running both report
        // it.
        if (!started_.process) return;
        HANDLE waits[] = {ready_.Get(), started_.process.Get()};
        running_ = WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
    }
    ~StandInArchiver() {
        if (Running()) TerminateProcess(started_.process.Get(), 1);
    }
    // The object owns the process handle, and its destructor ends that process, so it is neither
    // copied nor assigned.
    StandInArchiver(const StandInArchiver&) = delete;
    StandInArchiver& operator=(const StandInArchiver&) = delete;

    // A zero timeout only samples the state: WAIT_TIMEOUT means the process has not ended yet.
    // This is the live check, while Ready keeps what held at construction.
    bool Running() const { return started_.process && WaitForSingleObject(started_.process.Get(), 0) == WAIT_TIMEOUT; }
    // The exit code once ended; STILL_ACTIVE while it runs.
    DWORD ExitCode() const {
        DWORD code = STILL_ACTIVE;
        // If the call fails, for instance because no process was started, the preset STILL_ACTIVE
        // comes back.
        GetExitCodeProcess(started_.process.Get(), &code);
        return code;
    }
    // The process id, compared with the ids that FindRunningPrograms reports.
    DWORD Id() const { return started_.id; }
    // Its window was up and waiting when the object was made.
    bool Ready() const { return running_; }

private:
    UniqueHandle ready_;
    StartedProgram started_;
    // Set only by the constructor, never updated afterwards.
    bool running_ = false;
};

// Polls every 100 ms and returns true as soon as the condition holds, false once the time is used
// up. With the default 30000 the condition is checked at 0, 100, …, 30000 ms, so 301 checks, the
// last one made right at the limit before giving up.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 30000) {
    for (DWORD waited = 0; !condition(); waited += 100) {
        if (waited >= timeoutMs) return false;
        Sleep(100);
    }
    return true;
}

}  // namespace

// Which processes may be closed: the first rule that applies decides.
TEST(CloseRules, EachTraitDecides) {
    struct Case {
        const char* what;
        ProcessTraits traits;
        CloseRule rule;
    };
    // Starts from default traits and lets one lambda set the fields under test. The defaults
    // alone, a readable program of this session, lead to Ask.
    auto with = [](auto set) {
        ProcessTraits traits;
        set(traits);
        return traits;
    };
    // Another session alone gives ForcedOnly, but together with service or shell it gives Never.
    // So the Never traits must be weighed before the other-session one.
    const Case cases[] = {
        {"a program of this session", {}, CloseRule::Ask},
        {"this removal", with([](ProcessTraits& t) { t.self = true; }), CloseRule::Never},
        {"unreadable", with([](ProcessTraits& t) { t.examined = false; }), CloseRule::Never},
        {"the shell", with([](ProcessTraits& t) { t.shell = true; }), CloseRule::Never},
        {"needed by the system", with([](ProcessTraits& t) { t.systemNeeds = true; }), CloseRule::Never},
        {"a service", with([](ProcessTraits& t) { t.service = true; }), CloseRule::Never},
        {"another session", with([](ProcessTraits& t) { t.otherSession = true; }), CloseRule::ForcedOnly},
        // A service or the shell of another session stays all the same.
        {"a service of another session", with([](ProcessTraits& t) { t.otherSession = t.service = true; }),
         CloseRule::Never},
        {"the shell of another session", with([](ProcessTraits& t) { t.otherSession = t.shell = true; }),
         CloseRule::Never},
    };
    // The case's description goes into the failure message, so a failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(DecideClosing(c.traits).rule, c.rule) << c.what;
}

TEST(CloseRules, SystemProcessesByName) {
    // Case is ignored (WINLOGON.EXE), but the whole name must match.
    for (const wchar_t* name : {L"csrss.exe", L"WINLOGON.EXE", L"services.exe", L"svchost.exe", L"lsass.exe"}) {
        EXPECT_TRUE(IsSystemProcessName(name)) << Narrow(name);
    }
    // "svchost.exe.exe" and the empty name fail the whole-name match. explorer.exe is not
    // recognised by its name; the shell is a trait of its own.
    for (const wchar_t* name : {L"Zelvox.exe", L"svchost.exe.exe", L"explorer.exe", L""}) {
        EXPECT_FALSE(IsSystemProcessName(name)) << Narrow(name);
    }
}

TEST(CloseRules, InsideTheFolderByWholeNames) {
    // The folder is given with its trailing backslash. The comparison ignores case, as the second
    // line shows.
    const std::wstring folder = L"C:\\Apps\\Zelvox\\";
    EXPECT_TRUE(LiesInside(L"C:\\Apps\\Zelvox\\Zelvox.exe", folder));
    EXPECT_TRUE(LiesInside(L"c:\\apps\\ZELVOX\\Tools\\x.exe", folder));
    // A folder whose name begins with the installation's is another folder.
    EXPECT_FALSE(LiesInside(L"C:\\Apps\\Zelvox2\\Zelvox.exe", folder));
    // The folder itself is not inside it; only what lies beneath it is.
    EXPECT_FALSE(LiesInside(L"C:\\Apps\\Zelvox\\", folder));
    // A file beside the folder, whose name shares the folder's text, is outside.
    EXPECT_FALSE(LiesInside(L"C:\\Apps\\Zelvox.exe", folder));
}

// Found by the folder however it is spelled; a program of a neighbouring
// folder is not, and this process, which runs from its own folder, is
// never to be closed.
TEST(FindRunning, ByTheFolderNotByItsSpelling) {
    // The / operator joins a name onto the scratch folder's path.
    ScratchFolder scratch(L"Running Programs");
    const std::wstring folder = scratch / L"Zelvox Archiver";
    const std::wstring neighbour = scratch / L"Zelvox Archiver2";
    // Two sibling folders whose names share their beginning: the trap for a plain text-prefix
    // match.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) && CreateDirectoryW(neighbour.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(ArchiverPath().c_str(), (folder + L"\\Zelvox.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(ArchiverPath().c_str(), (neighbour + L"\\Zelvox.exe").c_str(), FALSE));
    StandInArchiver inside(folder + L"\\Zelvox.exe", L"qex-find-inside", false);
    StandInArchiver outside(neighbour + L"\\Zelvox.exe", L"qex-find-outside", false);
    ASSERT_TRUE(inside.Ready() && outside.Ready());
    wchar_t shortName[MAX_PATH] = {};
    // The 8.3 short form of the folder. A return of 0 means no short name was given, and the test
    // stops there.
    ASSERT_NE(GetShortPathNameW(folder.c_str(), shortName, MAX_PATH), 0u);
    std::wstring upper = folder;
    // Uppercased in place, giving a third spelling of the same folder.
    CharUpperW(upper.data());

    for (const std::wstring& spelling : {folder, std::wstring(shortName), upper}) {
        SCOPED_TRACE(Narrow(spelling));
        // A trailing backslash is added, matching the folder form LiesInside takes.
        const std::vector<RunningProgram> found = FindRunningPrograms(spelling + L"\\", {});
        // Exactly one match: the program in "Zelvox Archiver2" must not be found under any
        // spelling, though its path begins with the folder's text.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].id, inside.Id());
        EXPECT_EQ(found[0].decision.rule, CloseRule::Ask);
    }
    std::wstring own = GetModulePath();
    // Cuts everything after the last backslash but keeps the backslash, leaving this test's own
    // folder. Other programs may run from it too, hence the search for this process's id.
    own.erase(own.rfind(L'\\') + 1);
    const std::vector<RunningProgram> self = FindRunningPrograms(own, {});
    ASSERT_FALSE(self.empty());
    bool selfFound = false;
    for (const RunningProgram& program : self) {
        if (program.id != GetCurrentProcessId()) continue;
        selfFound = true;
        EXPECT_EQ(program.decision.rule, CloseRule::Never);
    }
    EXPECT_TRUE(selfFound);
}

namespace {

// Closed means exit code 0 after a WM_CLOSE. Ended means ERROR_PROCESS_ABORTED from being ended by
// force. Running means it was left for the restart.
enum class ArchiverEnd { Closed, Ended, Running };

struct CloseCase {
    const char* title;
    const wchar_t* folder;
    bool refuses;       // the stand-in ignores WM_CLOSE
    bool startedShort;  // started by the short form of its path
    const wchar_t* arguments;
    std::vector<int> answers;  // empty: a silent run
    // The exit code expected of uninstall.exe. 0, ERROR_SUCCESS_REBOOT_REQUIRED and 1 each pick
    // one branch of the checks after the run.
    DWORD exitCode;
    ArchiverEnd archiver;
    // A piece of text the removal log must contain.
    const char* logged;
};

class ClosingRemoval : public ::testing::TestWithParam<CloseCase> {
protected:
    // Pending deletions are cleared on both sides, so each case sees only the entries its own run
    // queued.
    void SetUp() override { ClearPendingDeletions(); }
    void TearDown() override { ClearPendingDeletions(); }
};

}  // namespace

TEST_P(ClosingRemoval, TheArchiverIsClosedOrLeft) {
    const CloseCase& c = GetParam();
    Installation installation(c.folder);
    ASSERT_TRUE(installation.Made());
    const std::wstring archiverFile = installation.File(L"Zelvox.exe");
    ASSERT_TRUE(CopyFileW(ArchiverPath().c_str(), archiverFile.c_str(), FALSE));
    // Programs of other folders, one whose name begins with the installation
    // folder's: never touched, forced or not.
    ScratchFolder other(L"elsewhere");
    // The installation folder's path with a 2 added, e.g. C:\Apps\Zelvox2: a neighbour whose name
    // begins with the installation's.
    const std::wstring prefixed = std::wstring(c.folder) + L"2";
    struct Gone {
        std::wstring path;
        ~Gone() { DeleteFolderTree(path); }
    } prefixedGoes{prefixed};
    ASSERT_TRUE(CreateDirectoryW(prefixed.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(ArchiverPath().c_str(), (prefixed + L"\\Zelvox.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(ArchiverPath().c_str(), (other / L"Zelvox.exe").c_str(), FALSE));
    ScratchFolder logs(L"logs");
    const std::wstring log = logs / L"removal.log";
    {
        // The neighbour refuses WM_CLOSE, so only closing by force could end it. It must still run
        // afterwards in every case, forced ones included.
        StandInArchiver neighbour(prefixed + L"\\Zelvox.exe", L"qex-neighbour", true);
        StandInArchiver elsewhere(other / L"Zelvox.exe", L"qex-elsewhere", false);
        wchar_t shortName[MAX_PATH] = {};
        ASSERT_NE(GetShortPathNameW(archiverFile.c_str(), shortName, MAX_PATH), 0u);
        StandInArchiver archiver(c.startedShort ? shortName : archiverFile, L"qex-archiver", c.refuses);
        ASSERT_TRUE(archiver.Ready() && neighbour.Ready() && elsewhere.Ready());

        const bool silent = c.answers.empty();
        // A silent run is still given one answer, IDNO. The empty list of boxes seen then checks
        // that no box appeared.
        MessageBoxes boxes(silent ? std::vector<int>{IDNO} : c.answers);
        // The log path is quoted because scratch paths may hold spaces.
        EXPECT_EQ(installation.Run(std::wstring(c.arguments) + L" /LOG=\"" + log + L"\""), c.exitCode);
        const std::vector<MessageBoxes::Box> seen = boxes.Seen();

        switch (c.archiver) {
            case ArchiverEnd::Closed: EXPECT_EQ(archiver.ExitCode(), 0u); break;
            case ArchiverEnd::Ended: EXPECT_EQ(archiver.ExitCode(), static_cast<DWORD>(ERROR_PROCESS_ABORTED)); break;
            case ArchiverEnd::Running: EXPECT_TRUE(archiver.Running()); break;
        }
        EXPECT_TRUE(neighbour.Running());
        EXPECT_TRUE(elsewhere.Running());

        // Asked: the confirmation, then the programs named, closing the default.
        if (silent) {
            EXPECT_TRUE(seen.empty());
        } else {
            // seen[0] is the confirmation. seen[1] asks about the running programs, with Yes as
            // the default button and each program on a line of its own after a CRLF. uninstall.exe
            // must not be listed, though it runs from the folder.
            ASSERT_GE(seen.size(), 2u);
            EXPECT_TRUE(seen[1].question);
            EXPECT_EQ(seen[1].defaultButton, IDYES);
            EXPECT_NE(seen[1].text.find(L"\r\nZelvox.exe"), std::wstring::npos) << Narrow(seen[1].text);
            EXPECT_EQ(seen[1].text.find(L"uninstall.exe"), std::wstring::npos) << Narrow(seen[1].text);
        }
    }
    const std::string text = ReadBytes(log);
    EXPECT_NE(text.find("found " + Narrow(installation.Folder())), std::string::npos) << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    // The neighbour folder must not appear in the log at all, not even as found.
    EXPECT_EQ(text.find("Zelvox2"), std::string::npos) << text;

    const std::vector<std::wstring> pending = PendingDeletions();
    // A run that finished needs nothing after the restart. A reboot-required run queues the
    // renamed file. A stopped run must leave every file in place.
    if (c.exitCode == 0) {
        // Nothing waits for the restart; the script takes the rest.
        EXPECT_TRUE(pending.empty()) << Narrow(pending.empty() ? L"" : pending[0]);
        EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(installation.Folder());
    } else if (c.exitCode == ERROR_SUCCESS_REBOOT_REQUIRED) {
        // The archiver that was left running is renamed beside itself with ".0.tmp" and queued for
        // deletion. The removal's own exe is already gone.
        EXPECT_NE(std::find(pending.begin(), pending.end(), archiverFile + L".0.tmp"), pending.end());
        EXPECT_FALSE(Exists(installation.Exe()));
        // Files whose names begin with Qex$Removed must disappear within the wait, leaving only
        // what is queued for the restart.
        EXPECT_TRUE(WaitUntil([&] {
            for (const std::wstring& name : FilesIn(installation.Folder())) {
                if (name.rfind(L"Qex$Removed", 0) == 0) return false;
            }
            return true;
        }));
    } else {
        // Stopped: nothing was removed.
        for (const wchar_t* name : INSTALLED_FILES) EXPECT_TRUE(Exists(installation.File(name))) << Narrow(name);
        EXPECT_TRUE(Exists(archiverFile));
        EXPECT_TRUE(Exists(installation.File(L"Uninstall.lst")));
        EXPECT_TRUE(Exists(installation.Exe()));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosingRemoval,
                         ::testing::Values(CloseCase{"silent with the switch",
                                                     L"C:\\Apps\\Zelvox",
                                                     false,
                                                     false,
                                                     L"/S /CLOSEAPPLICATIONS",
                                                     {},
                                                     0,
                                                     ArchiverEnd::Closed,
                                                     "closed C:\\Apps\\Zelvox\\Zelvox.exe"},
                                           CloseCase{"started by its short name",
                                                     L"C:\\Apps\\Zelvox Archiver",
                                                     false,
                                                     true,
                                                     L"/S /CLOSEAPPLICATIONS",
                                                     {},
                                                     0,
                                                     ArchiverEnd::Closed,
                                                     "asked C:\\Apps\\Zelvox Archiver\\Zelvox.exe"},
                                           CloseCase{"asked, the default answers",
                                                     L"C:\\Apps\\Zelvox",
                                                     false,
                                                     false,
                                                     L"",
                                                     {MessageBoxes::DEFAULT_BUTTON},
                                                     0,
                                                     ArchiverEnd::Closed,
                                                     "asked to close them, the user agreed"},
                                           CloseCase{"silent without the switch",
                                                     L"C:\\Apps\\Zelvox",
                                                     false,
                                                     false,
                                                     L"/S",
                                                     {},
                                                     ERROR_SUCCESS_REBOOT_REQUIRED,
                                                     ArchiverEnd::Running,
                                                     "runs from the folder"},
                                           CloseCase{"asked, answered no",
                                                     L"C:\\Apps\\Zelvox",
                                                     false,
                                                     false,
                                                     L"",
                                                     {IDYES, IDNO},
                                                     ERROR_SUCCESS_REBOOT_REQUIRED,
                                                     ArchiverEnd::Running,
                                                     "the user declined"},
                                           CloseCase{"asked, cancelled",
                                                     L"C:\\Apps\\Zelvox",
                                                     false,
                                                     false,
                                                     L"",
                                                     {IDYES, IDCANCEL},
                                                     1,
                                                     ArchiverEnd::Running,
                                                     "the user stopped the removal: nothing was removed"},
                                           CloseCase{"refusing, not forced",
                                                     L"C:\\Apps\\Zelvox",
                                                     true,
                                                     false,
                                                     L"/S /CLOSEAPPLICATIONS",
                                                     {},
                                                     ERROR_SUCCESS_REBOOT_REQUIRED,
                                                     ArchiverEnd::Running,
                                                     "left running C:\\Apps\\Zelvox\\Zelvox.exe"},
                                           CloseCase{"refusing, forced",
                                                     L"C:\\Apps\\Zelvox",
                                                     true,
                                                     false,
                                                     L"/S /FORCECLOSEAPPLICATIONS",
                                                     {},
                                                     0,
                                                     ArchiverEnd::Ended,
                                                     "by force"}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             // The test name is built from the title, with each character that is
                             // not a letter or digit turned into an underscore. "asked, the
                             // default answers" becomes "asked__the_default_answers".
                             std::string name = info.param.title;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The shell keeps the shell-extension module loaded and is never closed: the
// module, which can be renamed but not deleted, leaves the installation
// folder for the restart, into the removal's protected folder, and the
// folder itself goes now. The program that holds it runs on.
TEST(ShellModule, LeavesTheFolderForTheRestart) {
    // Clears the deletions left queued by earlier tests, since this one counts the entries
    // exactly.
    ClearPendingDeletions();
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    const std::wstring module = installation.File(L"qexext.dll");
    ASSERT_TRUE(CopyFileW(ArchiverPath().c_str(), module.c_str(), FALSE));
    ScratchFolder shell(L"shell");
    ASSERT_TRUE(CopyFileW(ArchiverPath().c_str(), (shell / L"shell.exe").c_str(), FALSE));
    std::vector<std::wstring> pending;
    {
        // The holder runs from a folder of its own, refuses WM_CLOSE, and holds the module.
        StandInArchiver holder(shell / L"shell.exe", L"qex-shell", true, module);
        ASSERT_TRUE(holder.Ready());
        // The failed delete shows the module is held before the removal starts.
        ASSERT_FALSE(DeleteFileW(module.c_str()));

        // Even forced, the run ends needing a restart, because the holder is not closed.
        EXPECT_EQ(installation.Run(L"/S /FORCECLOSEAPPLICATIONS"), static_cast<DWORD>(ERROR_SUCCESS_REBOOT_REQUIRED));

        EXPECT_TRUE(holder.Running());
        pending = PendingDeletions();
        // Two entries are queued: pending[0] the renamed module, pending[1] the protected folder
        // under C:\Qex$Pending that now holds it.
        ASSERT_EQ(pending.size(), 2u);
        EXPECT_EQ(pending[1].rfind(L"C:\\Qex$Pending", 0), 0u) << Narrow(pending[1]);
        EXPECT_EQ(pending[0], pending[1] + L"\\qexext.dll.0.tmp");
        // The renamed module is still on disk and stays until the restart.
        EXPECT_TRUE(Exists(pending[0]));
        // The installation folder itself goes now, since the module has left it.
        EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(installation.Folder());
    }
    // After the holder has ended, the queued entries are cleared and the protected folder is
    // deleted, so the next test starts with no leftovers.
    ClearPendingDeletions();
    DeleteFolderTree(pending[1]);
}
