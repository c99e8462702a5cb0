#include <gtest/gtest.h>

#include <vector>

#include "app/switches.h"
#include "support.h"
#include "sys/paths.h"

TEST(NextArgument, Tokens) {
    const struct {
        const wchar_t* text;
        std::vector<std::wstring> arguments;
    } cases[] = {
        {L"", {}},
        {L" \t ", {}},
        {L"  a \t b  ", {L"a", L"b"}},
        {L"\"\"", {L""}},
        {L"\"\" x", {L"", L"x"}},
        {L"a\"\"b", {L"a\"b"}},
        {L"\"a\"\"b\"", {L"a\"b"}},
        {L"x\"\"\"\"y", {L"x\"\"y"}},
        {L"\"a b\" c", {L"a b", L"c"}},
        {L"\"-a\"", {L"-a"}},
        {L"pre\"quoted part\"post next", {L"prequoted partpost", L"next"}},
        {L"\"unterminated x", {L"unterminated x"}},
        {L"a\\\"b c", {L"a\\b c"}},  // a backslash escapes nothing
        {L"C:\\dir\\ x", {L"C:\\dir\\", L"x"}},
        {L"a\nb", {L"a\nb"}},  // only space and tab separate
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> arguments;
        size_t position = 0;
        std::wstring argument = L"stale";
        while (NextArgument(c.text, position, argument)) arguments.push_back(argument);
        EXPECT_EQ(arguments, c.arguments) << Narrow(c.text);
        EXPECT_EQ(argument, L"");
    }
}

namespace {

struct ParsedJob {
    bool setup = false;
    bool uninstall = false;
    int silent = 0;
    bool extAll = false;
    bool msi = false;
    std::wstring preset;
    std::wstring log;
    std::vector<std::wstring> unknown;

    bool operator==(const ParsedJob& o) const {
        return setup == o.setup && uninstall == o.uninstall && silent == o.silent && extAll == o.extAll &&
               msi == o.msi && preset == o.preset && log == o.log && unknown == o.unknown;
    }
};

std::ostream& operator<<(std::ostream& out, const ParsedJob& o) {
    return out << "{setup " << o.setup << ", uninstall " << o.uninstall << ", silent " << o.silent << ", extall "
               << o.extAll << ", msi " << o.msi << ", preset \"" << Narrow(o.preset) << "\", log \"" << Narrow(o.log)
               << "\", unknown " << o.unknown.size() << "}";
}

// Both passes as the entry runs them: "sfxcmd" first, then the command line.
ParsedJob Parse(const std::wstring& sfxcmd, const std::wstring& commandLine) {
    const Switches switches = ParseSwitches(false, commandLine.c_str(), ParseSwitches(true, sfxcmd.c_str()));
    ParsedJob outcome;
    outcome.setup = switches.setup;
    outcome.uninstall = switches.removal;
    outcome.silent = switches.silentLevel;
    outcome.extAll = switches.extAll;
    outcome.msi = switches.msi;
    outcome.preset = switches.preset;
    outcome.log = switches.logPath;
    outcome.unknown = switches.unknownSwitches;
    return outcome;
}

ParsedJob Removal(int silent = 0) {
    ParsedJob o;
    o.uninstall = true;
    o.silent = silent;
    return o;
}

ParsedJob Logged(ParsedJob o, const std::wstring& log) {
    o.log = log;
    return o;
}

ParsedJob SetupJob() {
    ParsedJob o;
    o.setup = true;
    return o;
}

// A switch the program does not know: no job, and the switch as written.
ParsedJob Unknown(const std::wstring& argument, ParsedJob o = ParsedJob()) {
    o.unknown.push_back(argument);
    return o;
}

ParsedJob Msi(ParsedJob o) {
    o.msi = true;
    return o;
}

const ParsedJob REMOVAL = Removal();
const ParsedJob NOTHING;

}  // namespace

TEST(ParseSwitches, CommandLine) {
    const std::wstring preset50(50, L'P');
    ParsedJob setup, setupSilent, msiSetup, preset, longPreset, extAll, silentOnly;
    setup.setup = true;
    setupSilent = setup;
    setupSilent.silent = 1;
    msiSetup = setup;
    msiSetup.msi = true;
    preset.preset = L"A1101";
    longPreset.preset = preset50.substr(0, 39);
    extAll.extAll = true;
    silentOnly.silent = 1;

    const struct {
        std::wstring arguments;
        ParsedJob outcome;
    } cases[] = {
        {L"", REMOVAL},
        {L"   ", REMOVAL},
        {L"/S", Removal(1)},
        {L"-s", Removal(1)},
        {L"-s1", Removal(1)},
        {L"-s2x", Removal(1)},
        {L"-s1i", Removal(2)},
        {L"/S0I", Removal(2)},
        {L"-s -s1i", Removal(2)},   // the last one wins
        {L"-si", Unknown(L"-si")},  // not silent: a counted switch
        {L"-sfx", Unknown(L"-sfx")},
        {L"-setup", setup},
        {L"-SETUPX", setup},
        {L"/Setup", setup},
        {L"-setup -s", setupSilent},
        {L"-msi -setup", msiSetup},
        // An installer package's removal of the registrations: -msi is no
        // counted switch.
        {L"-msi", Msi(REMOVAL)},
        {L"-msi /S", Msi(Removal(1))},
        {L"/MSI -s1i", Msi(Removal(2))},
        {L"-ms", Unknown(L"-ms")},
        {L"-initA1101", preset},
        {L"-init" + preset50, longPreset},
        {L"-init", NOTHING},
        {L"-extall", extAll},
        {L"-EXTALLX", extAll},
        {L"-noexplorer", NOTHING},
        {L"-noexit", NOTHING},
        {L"-NOEX", NOTHING},
        {L"-noe", Unknown(L"-noe")},
        {L"-", Unknown(L"-")},
        {L"/", Unknown(L"/")},
        {L"-unknown", Unknown(L"-unknown")},
        {L"-s -unknown", Unknown(L"-unknown", silentOnly)},
        // What deployment templates add: never a restart, so nothing to hold
        // back; their silent switches are /S (more in
        // DeploymentTemplatesSwitches); a near miss names nothing.
        {L"/S /NORESTART", Removal(1)},
        {L"-norestart", REMOVAL},
        {L"/NORESTARTX", Unknown(L"/NORESTARTX")},
        {L"/VERYSILENT", Removal(1)},
        {L"/quiet /S", Removal(1)},
        {L"-setup /quiet", setupSilent},
        {L"\"-setup\"", setup},
        {L"\"\"", REMOVAL},  // an empty argument is no switch
        {L"plain words", REMOVAL},
        {L"x-setup", REMOVAL},
        // A log leaves the removal in place, like silence; any other
        // switch, also one that only starts with the word, does not.
        {L"/LOG=C:\\x.log", Logged(REMOVAL, L"C:\\x.log")},
        {L"/S /Log=C:\\x.log", Logged(Removal(1), L"C:\\x.log")},
        {L"-log=\"C:\\a b\\x.log\"", Logged(REMOVAL, L"C:\\a b\\x.log")},
        {L"\"-log=C:\\a b\\x.log\" -s", Logged(Removal(1), L"C:\\a b\\x.log")},
        {L"-setup -s /LOG=x.log", Logged(setupSilent, L"x.log")},
        {L"-log=", REMOVAL},
        {L"-logfile", Unknown(L"-logfile")},
        {L"-log", REMOVAL},  // a log of its own in the temporary folder
        {L"/LOG=x.log -unknown", Logged(Unknown(L"-unknown"), L"x.log")},
    };
    const std::wstring program = GetModulePath();
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(L"", Quoted(program) + L" " + c.arguments), c.outcome) << Narrow(c.arguments);
    }
}

TEST(ParseSwitches, InstallerVariableOnlySilencesAndExtends) {
    const std::wstring program = Quoted(GetModulePath());
    ParsedJob setupSilent;
    setupSilent.setup = true;
    setupSilent.silent = 1;
    EXPECT_EQ(Parse(L"-s -setup", program + L" -setup"), setupSilent);

    // The variable's other switches act on nothing, and do not keep the
    // removal from running: only the command line decides that.
    ParsedJob removal = Removal(2);
    removal.extAll = true;
    EXPECT_EQ(Parse(L"-extall -setup -msi -initX -s1i -noexplorer", program), removal);
    EXPECT_EQ(Parse(L"/S", program), Removal(1));
    EXPECT_EQ(Parse(L"\"-setup\"", program), REMOVAL);
    // Its log is only read here: whether it counts is TakeInstaller's to say.
    EXPECT_EQ(Parse(L"/LOG=C:\\setup.log", program + L" -setup"), SetupJob());
    EXPECT_EQ(ParseSwitches(true, L"-s /LOG=\"C:\\a b\\setup.log\"").installerLogPath, L"C:\\a b\\setup.log");
    EXPECT_EQ(Parse(L"/LOG=C:\\victim.bat -s", program + L" /wait").log, L"");
    // Its unknown switches are the installer's own business.
    EXPECT_EQ(Parse(L"-quiet /VERYSILENT", program + L" -setup"), SetupJob());
}

// The installer's log and its settings file (through the installer's path)
// count only for the run it started: any of the user's processes can leave
// both variables behind for the user's elevated runs. A run that does not
// take them says so in a log of its own; silence and -extall count anyway.
TEST(TakeInstaller, OnlyTheRunTheInstallerStartedTakesItsLogAndPath) {
    const std::wstring program = Quoted(GetModulePath());
    const std::wstring installer = L"C:\\Downloads\\zelvox-setup.exe";
    const struct {
        const char* name;
        const wchar_t* sfxcmd;
        const wchar_t* arguments;
        const wchar_t* sfxname;
        StarterCheck check;
        const wchar_t* log;
        bool takesInstaller;
        const wchar_t* ignored;
    } cases[] = {
        {"the installer's setup takes its log", L"-s /LOG=C:\\setup.log", L" -setup", installer.c_str(),
         StarterCheck::Started, L"C:\\setup.log", true, L""},
        {"the command line's log wins", L"/LOG=C:\\setup.log", L" -setup /LOG=C:\\mine.log", installer.c_str(),
         StarterCheck::Started, L"C:\\mine.log", true, L""},
        {"only a setup takes the installer's log", L"/LOG=C:\\setup.log", L" /S", installer.c_str(),
         StarterCheck::Started, L"", true, L""},
        {"the installer without a log", L"-s", L" -setup", installer.c_str(), StarterCheck::Started, L"", true, L""},
        {"left behind for a repair", L"-s /LOG=C:\\ProgramData\\StartUp\\x.bat", L" -setup /LOG=C:\\mine.log",
         installer.c_str(), StarterCheck::OtherFile, L"C:\\mine.log", false,
         L"ignored sfxname \"C:\\Downloads\\zelvox-setup.exe\" and the log \"C:\\ProgramData\\StartUp\\x.bat\" of "
         L"sfxcmd: the process that started this run runs another file than the one named"},
        {"a log without an installer", L"/LOG=C:\\x.bat", L" -setup", L"", StarterCheck::NotNamed, L"", false,
         L"ignored the log \"C:\\x.bat\" of sfxcmd: no program is named"},
        {"the installer has ended", L"", L" -setup", installer.c_str(), StarterCheck::StarterEnded, L"", false,
         L"ignored sfxname \"C:\\Downloads\\zelvox-setup.exe\": the process that started this run has ended"},
        {"its id is another's", L"", L" -setup", installer.c_str(), StarterCheck::StartedLater, L"", false,
         L"ignored sfxname \"C:\\Downloads\\zelvox-setup.exe\": the process that started this run has ended: a "
         L"later process holds its id"},
        {"neither variable", L"-s", L" -setup", L"", StarterCheck::NotNamed, L"", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring commandLine = program + c.arguments;
        const Switches parsed = ParseSwitches(false, commandLine.c_str(), ParseSwitches(true, c.sfxcmd));
        const Switches taken = TakeInstaller(parsed, c.sfxname, c.check);
        EXPECT_EQ(taken.logPath, c.log);
        EXPECT_EQ(taken.installer, c.takesInstaller ? c.sfxname : L"");
        EXPECT_EQ(taken.installerIgnored, c.ignored);
        // What the installer's variable asks of every run stays.
        EXPECT_EQ(taken.silentLevel, parsed.silentLevel);
        EXPECT_EQ(taken.setup, parsed.setup);
        EXPECT_EQ(taken.removal, parsed.removal);
    }
}

// The first argument of the command line is the program's own path when it
// names this program, also unquoted with blanks in it: Windows starts
// "D:\x -setup\Zelvox\uninstall.exe" as one path. A starter that names the
// program apart may pass a command line without it: a first argument that
// looks like a switch and does not name the program is then a switch, so
// that no spelling of a setup ends in a removal.
TEST(ParseSwitches, FirstArgumentIsSkippedOnlyAsTheProgramsPath) {
    const std::wstring path = GetModulePath();
    // The test bench runs the tests from "C:\Program Files\Zelvox".
    ASSERT_NE(path.find(L' '), std::wstring::npos) << Narrow(path);
    const std::wstring withoutExe = path.substr(0, path.size() - 4);
    wchar_t shortPath[MAX_PATH] = {};
    ASSERT_NE(GetShortPathNameW(path.c_str(), shortPath, MAX_PATH), 0u);
    std::wstring lower = path;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
    ParsedJob setupSilent = SetupJob(), silentNothing;
    setupSilent.silent = 1;
    silentNothing.silent = 1;

    const struct {
        std::wstring commandLine;
        ParsedJob outcome;
    } cases[] = {
        {path, REMOVAL},
        {path + L" -s", Removal(1)},
        {path + L"  -setup", SetupJob()},
        {Quoted(path) + L" -s", Removal(1)},
        {Quoted(path) + L"-setup", SetupJob()},
        {withoutExe + L" -s", Removal(1)},
        {lower + L" /S", Removal(1)},
        {std::wstring(shortPath) + L" -s", Removal(1)},
        // Started with a command line of switches alone.
        {L"-setup", SetupJob()},
        {L"-setup -s", setupSilent},
        {L"-s -setup", setupSilent},
        {L"/SETUP /S", setupSilent},
        {L"\"-setup\" -s", setupSilent},
        {L"\"-setup -s\"", SetupJob()},
        {L"/S -noexplorer", silentNothing},
        {L"/S", Removal(1)},
        // Started under another first argument, which is skipped.
        {L"other.exe -s", Removal(1)},
        {L"", REMOVAL},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(L"", c.commandLine), c.outcome) << Narrow(c.commandLine);
}

// Reading the switches does nothing yet: the wait and the warning are only
// asked for, and only by the command line. The program's wait is timed in
// the tests of the whole program.
TEST(ParseSwitches, WaitAndWarningAreAskedForNotDone) {
    const struct {
        const wchar_t* sfxcmd;
        const wchar_t* arguments;
        bool wait, warning;
    } cases[] = {
        {L"", L"-wait", true, false},          {L"", L"/WAITFOR", true, false},        {L"", L"-warning", false, true},
        {L"", L"-WARNINGS -wait", true, true}, {L"-wait -warning", L"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.sfxcmd) + L" | " + c.arguments));
        const std::wstring commandLine = Quoted(GetModulePath()) + L" " + c.arguments;
        const ULONGLONG started = GetTickCount64();
        const Switches switches = ParseSwitches(false, commandLine.c_str(), ParseSwitches(true, c.sfxcmd));
        EXPECT_LT(GetTickCount64() - started, 1000u);
        EXPECT_EQ(switches.wait, c.wait);
        EXPECT_EQ(switches.warning, c.warning);
        EXPECT_EQ(Parse(c.sfxcmd, commandLine), c.arguments[0] == 0 ? REMOVAL : NOTHING);
    }
}

// What deployment templates pass: their silent switches are /S for both
// jobs, in any case; what changes nothing here is accepted and uncounted; a
// help switch runs nothing; "/LOG" alone asks for a log of the run's own.
TEST(ParseSwitches, DeploymentTemplatesSwitches) {
    const struct {
        const wchar_t* commandLine;
        bool setup, removal, help, logToTemp;
        int silent;
        size_t unknown;
    } cases[] = {
        {L"x.exe /VERYSILENT", false, true, false, false, 1, 0},
        {L"x.exe /silent /SUPPRESSMSGBOXES /NORESTART /SP-", false, true, false, false, 1, 0},
        {L"x.exe -setup /QUIET", true, false, false, false, 1, 0},
        {L"x.exe /qn", false, true, false, false, 1, 0},
        {L"x.exe /QN /log", false, true, false, true, 1, 0},
        {L"x.exe -setup /LOG", true, false, false, true, 0, 0},
        {L"x.exe /?", false, false, true, false, 0, 0},
        {L"x.exe /S /HELP", false, false, true, false, 1, 0},
        {L"x.exe -setup -help", true, false, true, false, 0, 0},
        {L"x.exe /VERYLOUD", false, false, false, false, 0, 1},
        {L"x.exe /silently", false, false, false, false, 0, 1},
        {L"x.exe /logfile", false, false, false, false, 0, 1},
    };
    for (const auto& c : cases) {
        const Switches s = ParseSwitches(false, c.commandLine, ParseSwitches(true, L""));
        EXPECT_EQ(s.setup, c.setup) << Narrow(c.commandLine);
        EXPECT_EQ(s.removal, c.removal) << Narrow(c.commandLine);
        EXPECT_EQ(s.help, c.help) << Narrow(c.commandLine);
        EXPECT_EQ(s.logToTemp, c.logToTemp) << Narrow(c.commandLine);
        EXPECT_EQ(s.silentLevel, c.silent) << Narrow(c.commandLine);
        EXPECT_EQ(s.unknownSwitches.size(), c.unknown) << Narrow(c.commandLine);
    }
    // The installer's variable keeps to its own silent switch: the
    // templates' switches, its log alone and its help do nothing there.
    const Switches fromInstaller = ParseSwitches(true, L"/VERYSILENT /LOG /?");
    EXPECT_EQ(fromInstaller.silentLevel, 0);
    EXPECT_FALSE(fromInstaller.logToTemp);
    EXPECT_FALSE(fromInstaller.help);
}

// Closing the programs in the way is a choice of the removal, which stays
// a removal; forcing implies closing. The installer's variable, which any
// of the user's processes can set for elevated runs, never asks for it.
TEST(ParseSwitches, ClosingApplicationsLeavesARemoval) {
    const struct {
        const wchar_t* commandLine;
        bool removal, close, force;
        size_t unknown;
    } cases[] = {
        {L"x.exe /S /CLOSEAPPLICATIONS", true, true, false, 0},
        {L"x.exe /forcecloseapplications", true, true, true, 0},
        {L"x.exe -s /CloseApplications /FORCECLOSEAPPLICATIONS /NORESTART", true, true, true, 0},
        {L"x.exe /S", true, false, false, 0},
        {L"x.exe /S /CLOSEAPPLICATION", false, false, false, 1},
        {L"x.exe /S /CLOSEAPPLICATIONSX", false, false, false, 1},
    };
    for (const auto& c : cases) {
        const Switches s = ParseSwitches(false, c.commandLine, ParseSwitches(true, L""));
        EXPECT_EQ(s.removal, c.removal) << Narrow(c.commandLine);
        EXPECT_EQ(s.closeApplications, c.close) << Narrow(c.commandLine);
        EXPECT_EQ(s.forceCloseApplications, c.force) << Narrow(c.commandLine);
        EXPECT_EQ(s.unknownSwitches.size(), c.unknown) << Narrow(c.commandLine);
    }
    const Switches fromInstaller = ParseSwitches(true, L"-s /CLOSEAPPLICATIONS /FORCECLOSEAPPLICATIONS");
    EXPECT_FALSE(fromInstaller.closeApplications);
    EXPECT_FALSE(fromInstaller.forceCloseApplications);
    EXPECT_EQ(fromInstaller.silentLevel, 1);
}
