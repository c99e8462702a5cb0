// The removal job of the real uninstall.exe, end to end: an installation
// laid out in a folder of the prefix, set up by the program itself, then
// removed, down to the script that deletes the program and the folder after
// the process has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assocstate.h"
#include "removal.h"
#include "res/product.h"
#include "setupbench.h"
#include "support.h"
#include "sys/access.h"
#include "sys/paths.h"

namespace {

// An installer that carries a settings file: the stand-in installer in a
// download folder with "zelvox.ini" beside it. It names itself to the setup
// it starts in the installation's folder, as the installer does.
class InstallerWithSettings {
public:
    explicit InstallerWithSettings(const std::string& settings) {
        made_ = CopyFileW((BinDir() + L"\\installer.exe").c_str(), Exe().c_str(), FALSE) &&
                WriteBytes(folder_ / L"zelvox.ini", settings);
    }
    bool Made() const { return made_; }
    std::wstring Exe() const { return folder_ / (L"zelvox-" + ShownVersion() + L"-setup.exe"); }

    // The installer's own switches, and what it passes on to the setup.
    DWORD Run(const Installation& installation, const std::wstring& switches,
              const std::wstring& setupArguments) const {
        std::wstring commandLine = Quoted(Exe()) + L" " + Quoted(L"-d" + installation.Folder()) + L" " + switches;
        if (!setupArguments.empty()) commandLine += L" -- " + setupArguments;
        return RunAndWait(commandLine, 120000, folder_.Path());
    }
    // Silent, with desktop and Start-menu shortcuts, as Installation::RunSetup.
    bool RunSetup(const Installation& installation) const { return Run(installation, L"-s", L"-initD1M1") == 0; }

private:
    ScratchFolder folder_{L"download"};
    bool made_ = false;
};

std::vector<std::string> AllIntegration() {
    std::vector<std::string> names;
    for (const IntegrationKey& key : INTEGRATION_KEYS) names.push_back(key.name);
    names.push_back("registered application");
    for (const IntegrationLink& link : INTEGRATION_LINKS) names.push_back(link.name);
    return names;
}

std::wstring TempPath() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, length);
}

// The folder the removal's script goes into: the system's own temporary
// folder for an elevated removal (every run under Wine is), the user's
// otherwise.
std::wstring RemovalTemp() {
    if (!IsElevated()) return TempPath();
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows, length) + L"\\Temp\\";
}

// What of a removal's script there is: its folders, and any file of its name.
std::vector<std::wstring> ScriptsIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileW((folder + L"Qex$Uninstall*").c_str(), &found));
    if (!search) return names;
    do names.push_back(found.cFileName);
    while (FindNextFileW(search.Get(), &found));
    return names;
}

std::vector<std::wstring> ScriptsInTemp() { return ScriptsIn(RemovalTemp()); }

std::wstring Listing(const std::wstring& folder) {
    std::wstring names;
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search) return names;
    do names += std::wstring(found.cFileName) + L" ";
    while (FindNextFileW(search.Get(), &found));
    return names;
}

bool WaitForNoScripts() {
    for (DWORD waited = 0; !ScriptsInTemp().empty(); waited += 100) {
        if (waited >= 30000) return false;
        Sleep(100);
    }
    return true;
}

// Every test starts from a prefix without the archiver's integration, where
// ".zip" belongs to another program, and leaves it so.
class Removal : public ::testing::Test {
protected:
    void SetUp() override {
        Clear();
        ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"OtherApp.zip"));
    }
    void TearDown() override { Clear(); }
    static void Clear() {
        ClearIntegration();
        assoc::ClearAll();
        ClearPendingDeletions();
    }
    assoc::ForeignClasses classes_;
};

class SilentRemoval : public Removal, public ::testing::WithParamInterface<const wchar_t*> {};

}  // namespace

TEST_P(SilentRemoval, LeavesNothingBehind) {
    Installation installation(GetParam());
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    ASSERT_EQ(RemainingIntegration(), AllIntegration());
    ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"Zelvox.ZIP");
    // What the archiver's browser control keeps in the temporary folder.
    const std::wstring browserData = TempPath() + L"Zelvox.exe.WebView2";
    ASSERT_TRUE(CreateDirectoryW(browserData.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(browserData + L"\\cache.bin", "data"));

    EXPECT_EQ(installation.Run(L"/S"), 0u);
    const DWORD ended = GetTickCount();
    EXPECT_FALSE(Exists(browserData));

    EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{});
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    for (const wchar_t* name : INSTALLED_FILES) EXPECT_FALSE(Exists(installation.File(name))) << Narrow(name);
    EXPECT_FALSE(Exists(installation.File(L"Docs")));
    EXPECT_FALSE(Exists(installation.File(L"Zelvox.exe")));
    EXPECT_FALSE(Exists(installation.File(L"Uninstall.lst")));
    EXPECT_TRUE(PendingDeletions().empty());

    // The script, after the process: the program, the folder, itself.
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
    std::cout << "script done " << (GetTickCount() - ended) << " ms after the program ended\n";
}

INSTANTIATE_TEST_SUITE_P(Folders, SilentRemoval,
                         ::testing::Values(L"C:\\Apps\\Zelvox",
                                           // cmd would expand %PATH%; the letter is not ASCII
                                           L"C:\\Apps\\Zelvox %PATH% 100% \u00fc"));

TEST_F(Removal, SettingsFileIsNotWrittenBackOnceFilesGo) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    // The store keeps its settings in this file and writes it back at exit,
    // which would keep the folder from being removed.
    ASSERT_TRUE(WriteBytes(installation.File(L"Zelvox.ini"), "; settings\r\n"));
    ASSERT_TRUE(installation.RunSetup());
    // Setup's choices went into the file, written back as UTF-16.
    ASSERT_NE(ReadBytes(installation.File(L"Zelvox.ini")).find(std::string("H\0K\0C\0U\0", 8)), std::string::npos);

    EXPECT_EQ(installation.Run(L"/S"), 0u);

    EXPECT_FALSE(Exists(installation.File(L"Zelvox.ini")));
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
}

// The installer's settings file lies beside the program, where the removal
// finds it: every record of a previous owner and everything setup wrote must
// still be found and undone.
TEST_F(Removal, InstallersSettingsFileStrandsNothing) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".tgz", L"", L"OtherApp.tgz"));
    InstallerWithSettings installer(
        "; the archiver's settings for this installation\r\n"
        "HKCU\\Interface\\Misc\\Theme=\"Dark\"\r\n");
    ASSERT_TRUE(installer.Made());
    ASSERT_TRUE(installer.RunSetup(installation));
    ASSERT_EQ(RemainingIntegration(), AllIntegration());
    // Taken before setup wrote anything: setup's choices went into it.
    ASSERT_NE(ReadBytes(installation.File(L"zelvox.ini")).find(std::string("D\0a\0r\0k\0", 8)), std::string::npos);
    ASSERT_NE(ReadBytes(installation.File(L"zelvox.ini")).find(std::string("L\0i\0n\0k\0s\0", 10)), std::string::npos);

    EXPECT_EQ(installation.Run(L"/S"), 0u);

    EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{});
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".tgz", L""), L"OtherApp.tgz");
    // Extensions that had no key before have none again.
    for (const AssociationType& type : ASSOCIATION_TYPES) {
        ForEachExtension(type, [](const std::wstring& extension) {
            if (extension != L".zip" && extension != L".tgz") {
                EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, extension)) << Narrow(extension);
            }
        });
    }
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
}

// A settings file in the user's application-data folder outlives the
// installation: setup keeps its choices there, and the removal takes every
// setting of the product out of it again, leaving what else it holds.
TEST_F(Removal, SettingsFileOfTheUserKeepsOnlyWhatIsNotTheProducts) {
    wchar_t appData[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), S_OK);
    struct UserSettings {
        std::wstring folder, file;
        ~UserSettings() {
            DeleteFileW(file.c_str());
            RemoveDirectoryW(folder.c_str());
        }
    } user{std::wstring(appData) + L"\\Zelvox", std::wstring(appData) + L"\\Zelvox\\Zelvox.ini"};
    ASSERT_TRUE(CreateDirectoryW(user.folder.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(user.file, "Viewer\\Font=\"Consolas\"\r\n"));
    auto utf16 = [](const std::wstring& text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    };

    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    ASSERT_NE(ReadBytes(user.file).find(utf16(L"HKCU\\Setup\\Links\\Desktop=1")), std::string::npos);

    EXPECT_EQ(installation.Run(L"/S"), 0u);

    EXPECT_EQ(ReadBytes(user.file), utf16(L"\xFEFF"
                                          L"Global\\AppData=1\r\nGlobal\\Integration=1\r\nGlobal\\SaveSettings=1\r\n"
                                          L"Viewer\\Font=\"Consolas\"\r\n"));
    EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{});
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
}

// Removed as a user removes a program: from the system's list of installed
// programs, which runs the uninstall entry's command (Wine's own uninstaller
// here), answered Yes. The installer's list names its own files only; what
// setup itself wrote into the folder goes too, and the folder with it.
TEST_F(Removal, FromTheListOfProgramsNothingSetupWroteIsLeft) {
    Installation installation(L"C:\\Apps\\Zelvox", INSTALLERS_LIST);
    ASSERT_TRUE(installation.Made());
    InstallerWithSettings installer("HKCU\\Interface\\Misc\\Theme=\"Dark\"\r\n");
    ASSERT_TRUE(installer.Made());
    ASSERT_TRUE(installer.RunSetup(installation));
    for (const wchar_t* name : {L"qexnew.dat", L"zipnew.dat", L"zelvox.ini"}) {
        ASSERT_TRUE(Exists(installation.File(name))) << Narrow(name);
    }

    MessageBoxes boxes(IDYES);
    wchar_t system[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring uninstaller = std::wstring(system) + L"\\uninstaller.exe";
    EXPECT_EQ(RunAndWait(Quoted(uninstaller) + L" --remove \"Zelvox archiver\""), 0u);
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
    const std::vector<MessageBoxes::Box> seen = boxes.Seen();

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].question);
    EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{});
}

TEST_F(Removal, AnsweringNoLeavesEverythingAndEndsWithOne) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());

    MessageBoxes boxes(IDNO);
    EXPECT_EQ(installation.Run(L""), 1u);
    const std::vector<MessageBoxes::Box> seen = boxes.Seen();

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].question);
    EXPECT_EQ(RemainingIntegration(), AllIntegration());
    for (const wchar_t* name : INSTALLED_FILES) EXPECT_TRUE(Exists(installation.File(name))) << Narrow(name);
    EXPECT_TRUE(Exists(installation.File(L"Uninstall.lst")));
    EXPECT_TRUE(Exists(installation.Exe()));
    EXPECT_TRUE(ScriptsInTemp().empty());
}

// Without its list the removal cannot know the installation's files: it
// changes nothing and ends with "file not found". Asked, it says so; silent,
// it shows nothing and waits for nobody.
TEST_F(Removal, MissingListChangesNothingAndEndsWithTwo) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    ASSERT_TRUE(DeleteFileW(installation.File(L"Uninstall.lst").c_str()));
    ScratchFolder logs(L"logs");

    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "asked");
        const std::wstring log = logs / (silent ? L"silent.log" : L"asked.log");
        MessageBoxes boxes(IDYES);
        EXPECT_EQ(installation.Run((silent ? L"/S" : L"") + std::wstring(L" /LOG=\"") + log + L"\""),
                  static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        const std::vector<MessageBoxes::Box> seen = boxes.Seen();

        if (silent) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_TRUE(seen[0].question);
            EXPECT_NE(seen[1].text.find(L"Uninstall.lst"), std::wstring::npos) << Narrow(seen[1].text);
        }
        const std::string text = ReadBytes(log);
        EXPECT_NE(text.find("Uninstall.lst could not be opened (error 2): nothing was removed"), std::string::npos)
            << text;
        EXPECT_EQ(text.substr(text.size() - 13), "exit code 2\r\n") << text;
        EXPECT_EQ(RemainingIntegration(), AllIntegration());
        for (const wchar_t* name : INSTALLED_FILES) EXPECT_TRUE(Exists(installation.File(name))) << Narrow(name);
        EXPECT_TRUE(Exists(installation.Exe()));
    }
}

namespace {

struct RestartCase {
    const char* title;
    const wchar_t* folder;
    const wchar_t* arguments;
    bool message;          // the restart notice is shown
    bool folderScheduled;  // the installation folder goes at the restart too
};

class RestartRemoval : public Removal, public ::testing::WithParamInterface<RestartCase> {};

}  // namespace

TEST_P(RestartRemoval, RunningArchiverIsLeftForTheRestart) {
    const RestartCase& c = GetParam();
    Installation installation(c.folder);
    ASSERT_TRUE(installation.Made());
    // The archiver is running: its file can be renamed, not deleted.
    Holder archiver(installation.File(L"Zelvox.exe"), L"qex-running-archiver");
    ASSERT_TRUE(archiver.Holding());

    MessageBoxes boxes(IDYES);
    // Done, restart needed, as deployment tools read it: silent or not.
    EXPECT_EQ(installation.Run(c.arguments), static_cast<DWORD>(ERROR_SUCCESS_REBOOT_REQUIRED));
    const std::vector<MessageBoxes::Box> seen = boxes.Seen();

    const std::vector<std::wstring> pending = PendingDeletions();
    auto isPending = [&](const std::wstring& path) {
        return std::find(pending.begin(), pending.end(), path) != pending.end();
    };
    EXPECT_TRUE(isPending(installation.File(L"Zelvox.exe.0.tmp")));
    EXPECT_FALSE(Exists(installation.File(L"Zelvox.exe")));
    EXPECT_EQ(isPending(installation.Folder()), c.folderScheduled);
    // The system deletes a folder only when it is empty: its entry comes
    // after the file's.
    if (c.folderScheduled) {
        EXPECT_LT(std::find(pending.begin(), pending.end(), installation.File(L"Zelvox.exe.0.tmp")),
                  std::find(pending.begin(), pending.end(), installation.Folder()));
    }
    size_t notices = 0;
    for (const MessageBoxes::Box& box : seen) notices += box.question ? 0 : 1;
    EXPECT_EQ(notices, c.message ? 1u : 0u);

    // The script still deletes the program, by the name it was set aside
    // under; the folder waits for the restart.
    EXPECT_TRUE(WaitForNoScripts());
    EXPECT_FALSE(Exists(installation.Exe()));
    EXPECT_EQ(Narrow(Listing(installation.Folder())).find("Qex$Removed"), std::string::npos)
        << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(Exists(installation.Folder()));
    archiver.Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartRemoval,
                         ::testing::Values(RestartCase{"product name in other letter case", L"C:\\Apps\\ZELVOX", L"",
                                                       true, true},
                                           RestartCase{"another folder name", L"C:\\Apps\\Tools", L"", true, false},
                                           // The exit code tells of the restart: the emptied folder goes then too.
                                           RestartCase{"silent", L"C:\\Apps\\Zelvox", L"/S", false, true}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                             std::string name = info.param.title;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST_F(Removal, BrowserDataOfSomeoneElseIsLeftAlone) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    // Made in advance by another user, in a temporary folder that every
    // user could write to (as SYSTEM's is): Wine shows a folder of another
    // host user as owned by someone else.
    const std::wstring browserData = TempPath() + L"Zelvox.exe.WebView2";
    ASSERT_TRUE(CreateDirectoryW(browserData.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(browserData + L"\\cache.bin", "theirs"));
    ASSERT_TRUE(StartHostTool("/bin/chown 65534", {browserData}));
    for (DWORD waited = 0; OwnedByThisUser(browserData) && waited < 10000; waited += 50) Sleep(50);
    ASSERT_FALSE(OwnedByThisUser(browserData));

    EXPECT_EQ(installation.Run(L"/S"), 0u);

    EXPECT_EQ(ReadBytes(browserData + L"\\cache.bin"), "theirs");
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
    DeleteFolderTree(browserData);
}

TEST_F(Removal, RunningArchiverInAFolderOthersMayChangeIsMovedAwayForTheRestart) {
    Installation installation(L"C:\\Open\\Zelvox");
    ASSERT_TRUE(installation.Made());
    // Every user may add and replace entries here, as in a folder made in
    // the root of the system drive.
    ASSERT_TRUE(OpenToEveryone(L"C:\\Open"));
    Holder archiver(installation.File(L"Zelvox.exe"), L"qex-running-archiver-open");
    ASSERT_TRUE(archiver.Holding());

    MessageBoxes boxes(IDYES);
    EXPECT_EQ(installation.Run(L""), static_cast<DWORD>(ERROR_SUCCESS_REBOOT_REQUIRED));
    const std::vector<MessageBoxes::Box> seen = boxes.Seen();

    // The restart notice is shown as ever; what is scheduled lies in a
    // folder that only administrators may change, and the installation
    // folder is not scheduled by its path.
    size_t notices = 0;
    for (const MessageBoxes::Box& box : seen) notices += box.question ? 0 : 1;
    EXPECT_EQ(notices, 1u);
    const std::vector<std::wstring> pending = PendingDeletions();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[1].rfind(L"C:\\Qex$Pending", 0), 0u) << Narrow(pending[1]);
    EXPECT_EQ(pending[0], pending[1] + L"\\Zelvox.exe.0.tmp");
    EXPECT_FALSE(Exists(installation.File(L"Zelvox.exe")));
    // Nothing is left in the folder for the restart: the script removes it.
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
    archiver.Release();
    DeleteFolderTree(pending[1]);
}

namespace {

// What becomes of the records of the previous owner between setup and the
// extension's giving back.
enum class Records {
    AsWritten,
    UserDeleted,             // as for a removal by another administrator
    UserRewritten,           // by something running with the user's rights
    UserRewrittenNoMachine,  // the same, where an earlier version kept no machine record
    NoMachine,               // the user's as written, no machine record
};

struct OwnerCase {
    const char* what;
    const wchar_t* extension;
    const wchar_t* owner;   // the extension's class before setup; null: no key
    bool ownerOnlyForUser;  // the owner's class key lies only in the user's own classes
    Records records;
    const wchar_t* rewrittenTo;
    bool untickedSetup;    // given back by a setup with every type unticked, not by the removal
    const wchar_t* after;  // the extension's class at the end; null: no key
    bool refused;          // the log names the recorded class as not given back
};

const wchar_t USER_CLASS_KEY[] = L"Software\\Classes\\Other.Zip";

}  // namespace

// Every previous owner comes back, whoever removes and whatever class it is,
// from the record that only administrators can change where there is one;
// from the user's only where there is none, and then never to a class that
// runs the file, unless it is the extension's own.
TEST_F(Removal, PreviousOwnersComeBackFromTheMachinesRecord) {
    const OwnerCase cases[] = {
        {".zip of a class the machine lacks", L".zip", L"Other.Zip", false, Records::AsWritten, nullptr, false,
         L"Other.Zip", false},
        {".zip of a class the machine lacks, every type unticked", L".zip", L"Other.Zip", false, Records::AsWritten,
         nullptr, true, L"Other.Zip", false},
        {".zip of a class only the user has", L".zip", L"Other.Zip", true, Records::AsWritten, nullptr, false,
         L"Other.Zip", false},
        {".zip of a class only the user has, every type unticked", L".zip", L"Other.Zip", true, Records::AsWritten,
         nullptr, true, L"Other.Zip", false},
        {"the user's record gone", L".zip", L"OtherApp.zip", false, Records::UserDeleted, nullptr, false,
         L"OtherApp.zip", false},
        {"the user's record rewritten to jarfile", L".zip", L"OtherApp.zip", false, Records::UserRewritten, L"jarfile",
         false, L"OtherApp.zip", false},
        {"the user's record rewritten to exefile", L".zip", L"OtherApp.zip", false, Records::UserRewritten, L"exefile",
         false, L"OtherApp.zip", false},
        {"no machine record, the user's rewritten to jarfile", L".zip", L"OtherApp.zip", false,
         Records::UserRewrittenNoMachine, L"jarfile", false, L"", true},
        {"no machine record, the user's rewritten to exefile", L".zip", L"OtherApp.zip", false,
         Records::UserRewrittenNoMachine, L"exefile", false, L"", true},
        {"no machine record, the user's rewritten to a harmless class", L".zip", L"OtherApp.zip", false,
         Records::UserRewrittenNoMachine, L"Contoso.Zip", false, L"Contoso.Zip", false},
        {"no machine record, .jar of jarfile", L".jar", L"jarfile", false, Records::NoMachine, nullptr, false,
         L"jarfile", false},
        {".rev of another program", L".rev", L"Contoso.Rev", false, Records::AsWritten, nullptr, false, L"Contoso.Rev",
         false},
        {".rev without a key", L".rev", nullptr, false, Records::AsWritten, nullptr, false, nullptr, false},
    };
    ScratchFolder logs(L"logs");
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        reg::Erase(HKEY_CURRENT_USER, USER_CLASS_KEY);
        const std::wstring extension = c.extension;
        if (c.owner) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, extension, L"", c.owner));
        }
        if (c.ownerOnlyForUser) {
            ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, USER_CLASS_KEY, L"", L"a per-user program's type"));
            ASSERT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Other.Zip"));
        }
        Installation installation(L"C:\\Apps\\Zelvox");
        ASSERT_TRUE(installation.Made());
        // Every type up to ".jar", which is offered unticked while another
        // program has it.
        ASSERT_EQ(installation.Run(L"-setup -s -initA111111111111"), 0u);
        const std::string recorded =
            std::string("Exist=") + (c.owner ? "1" : "0") + " Type=" + Narrow(c.owner ? c.owner : L"") + " ShellNew=";
        ASSERT_EQ(assoc::DescribeSaved(extension, HKEY_LOCAL_MACHINE), recorded);
        ASSERT_EQ(assoc::DescribeSaved(extension), recorded);

        const std::wstring key = assoc::SavedStateKey(extension);
        if (c.records == Records::UserDeleted) reg::Erase(HKEY_CURRENT_USER, key);
        if (c.records == Records::UserRewritten || c.records == Records::UserRewrittenNoMachine) {
            ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, key, L"Type", c.rewrittenTo));
        }
        if (c.records == Records::UserRewrittenNoMachine || c.records == Records::NoMachine) {
            reg::Erase(HKEY_LOCAL_MACHINE, key);
        }

        const std::wstring log = logs / L"removal.log";
        DeleteFileW(log.c_str());
        if (c.untickedSetup) {
            EXPECT_EQ(installation.Run(L"-setup -s -initA000000000000000000 /LOG=\"" + log + L"\""), 0u);
        } else {
            EXPECT_EQ(installation.Run(L"/S /LOG=\"" + log + L"\""), 0u);
            EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
            EXPECT_TRUE(WaitForNoScripts());
            EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
        }

        const std::optional<std::wstring> after = c.after ? std::optional<std::wstring>(c.after) : std::nullopt;
        EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, extension, L""), after);
        EXPECT_EQ(reg::Exists(HKEY_CLASSES_ROOT, extension), c.after != nullptr);
        const std::string refusal = "not given back: " + Narrow(extension) + " to \"" +
                                    Narrow(c.rewrittenTo ? c.rewrittenTo : L"") +
                                    "\" from the user's record, a class that runs the file";
        EXPECT_EQ(ReadBytes(log).find(refusal) != std::string::npos, c.refused) << refusal;
    }
    reg::Erase(HKEY_CURRENT_USER, USER_CLASS_KEY);
}

namespace {

// Whether each text is in the log, as the failure names it.
void ExpectLogged(const std::string& log, std::initializer_list<std::string> texts) {
    for (const std::string& text : texts) EXPECT_NE(log.find(text), std::string::npos) << "not logged: " << text;
}

}  // namespace

// An administrator's record of a silent setup and removal, one file for both.
TEST_F(Removal, SilentSetupAndRemovalLogWhatTheyChanged) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ScratchFolder logs(L"logs");
    const std::wstring log = logs / L"run log.txt";

    ASSERT_EQ(installation.Run(L"-setup -s /LOG=\"" + log + L"\""), 0u);
    const std::string afterSetup = ReadBytes(log);
    EXPECT_EQ(afterSetup.substr(0, 3), "\xEF\xBB\xBF");
    ExpectLogged(afterSetup, {"command line: \"C:\\Apps\\Zelvox\\uninstall.exe\" -setup -s /LOG=", "elevated: ",
                              "Windows 10.0, build ", "set HKLM\\Software\\Classes\\.zip (default) = \"Zelvox.ZIP\"",
                              "CurrentVersion\\Uninstall\\Zelvox archiver value \"DisplayName\" = \"Zelvox " +
                                  Narrow(ShownVersion()) + " (64-bit)\"",
                              "exit code 0"});

    EXPECT_EQ(installation.Run(L"/S -log=\"" + log + L"\""), 0u);
    const std::string both = ReadBytes(log);
    // Appended: what setup logged is still there, first, with one mark.
    ASSERT_EQ(both.compare(0, afterSetup.size(), afterSetup), 0);
    const std::string removal = both.substr(afterSetup.size());
    EXPECT_EQ(removal.find("\xEF\xBB\xBF"), std::string::npos);
    ExpectLogged(removal, {"set HKLM\\Software\\Classes\\.zip (default) = \"OtherApp.zip\"",
                           "deleted C:\\Apps\\Zelvox\\qexext.dll", "deleted folder C:\\Apps\\Zelvox\\Docs",
                           "deleted key HKLM\\Software\\Classes\\Zelvox.ZIP", "script", "exit code 0"});
    // A key that goes in a later pass of a tree deletion is no failure.
    EXPECT_EQ(removal.find("failed"), std::string::npos) << removal;
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
}

// A log named in folders that are not there yet, as an administrator names
// one under the machine's program data: the folders are made and the log
// written, by the setup and by the removal each into its own new folders.
// The log's own folder is closed as the log is (Users may read, nobody else
// more); the ones above it take what their parent passes on.
TEST_F(Removal, ALogInFoldersNotThereMakesThem) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ScratchFolder logs(L"logs");
    ASSERT_TRUE(OpenToEveryone(logs.Path()));
    const std::wstring setupFolder = logs / L"Zelvox\\Logs", removalFolder = logs / L"Removal";
    const std::wstring setupLog = setupFolder + L"\\setup.log", removalLog = removalFolder + L"\\removal.log";

    ASSERT_EQ(installation.Run(L"-setup -s /LOG=\"" + setupLog + L"\""), 0u);
    ExpectLogged(ReadBytes(setupLog), {"-setup -s /LOG=", "set HKLM\\Software\\Classes\\.zip", "exit code 0"});
    EXPECT_EQ(installation.Run(L"/S /LOG=\"" + removalLog + L"\""), 0u);
    ExpectLogged(ReadBytes(removalLog), {"/S /LOG=", "deleted C:\\Apps\\Zelvox\\qexext.dll", "exit code 0"});

    for (const std::wstring& own : {setupFolder, removalFolder}) {
        SCOPED_TRACE(Narrow(own));
        EXPECT_FALSE(IsFolderLink(own));
        const std::set<std::string> others = OthersLetIn(own);
        EXPECT_EQ(others.count("unreadable"), 0u);
        for (const std::string& other : others) EXPECT_EQ(other, "S-1-5-32-545") << "Users only";
    }
    EXPECT_EQ(OthersLetIn(logs / L"Zelvox"), OthersLetIn(logs.Path()));
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
}

// The question and its answer, in the words shown: a declined removal.
TEST_F(Removal, TheLogNamesTheQuestionAndItsAnswer) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    ScratchFolder logs(L"logs");
    const std::wstring log = logs / L"declined.log";

    MessageBoxes boxes(IDNO);
    EXPECT_EQ(installation.Run(L"/LOG=\"" + log + L"\""), 1u);
    const std::vector<MessageBoxes::Box> seen = boxes.Seen();

    ASSERT_EQ(seen.size(), 1u);
    const std::string text = ReadBytes(log);
    ExpectLogged(text, {"message   " + Narrow(seen[0].caption) + ": ", "answered No", "exit code 1"});
    EXPECT_EQ(text.find("deleted "), std::string::npos);
}

// A log that cannot be had changes nothing else the run does: a read-only
// file, a file that someone else made beforehand (another host user's file,
// which Wine shows as Anonymous's), and a folder link on the way to the log,
// also one above folders that are not there (which are then not made).
TEST_F(Removal, LogThatCannotBeWrittenChangesNothing) {
    ScratchFolder logs(L"logs");
    const std::wstring readOnly = logs / L"read-only.log";
    ASSERT_TRUE(WriteBytes(readOnly, "kept"));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::wstring theirs = logs / L"theirs.log";
    ASSERT_TRUE(WriteBytes(theirs, "kept"));
    ASSERT_TRUE(StartHostTool("/bin/chown 65534", {theirs}));
    for (DWORD waited = 0; OwnedByThisUser(theirs) && waited < 10000; waited += 50) Sleep(50);
    ASSERT_FALSE(OwnedByThisUser(theirs));
    const std::wstring real = logs / L"real";
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    const std::wstring linked = logs / L"linked";
    ASSERT_TRUE(MakeFolderLink(linked, real));
    for (const std::wstring& log : {linked + L"\\new\\x.log", readOnly, theirs, linked + L"\\x.log"}) {
        Installation installation(L"C:\\Apps\\Zelvox");
        ASSERT_TRUE(installation.Made());
        EXPECT_EQ(installation.Run(L"-setup -s -initD1M1 /LOG=\"" + log + L"\""), 0u) << Narrow(log);
        EXPECT_EQ(RemainingIntegration(), AllIntegration()) << Narrow(log);
        EXPECT_EQ(installation.Run(L"/S /LOG=\"" + log + L"\""), 0u) << Narrow(log);
        EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{}) << Narrow(log);
        EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(log);
        EXPECT_TRUE(WaitForNoScripts());
    }
    EXPECT_FALSE(Exists(real + L"\\new"));
    EXPECT_EQ(ReadBytes(readOnly), "kept");
    EXPECT_EQ(ReadBytes(theirs), "kept");
    EXPECT_FALSE(Exists(real + L"\\x.log"));
    EXPECT_TRUE(RemoveFolderLink(linked));
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// A finished removal: nothing of the integration left, and the script has
// taken the program and the folder after the run.
void ExpectAllGone(const Installation& installation) {
    EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{});
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
}

}  // namespace

// A removal that may not change the machine's settings must not begin: it
// would delete the files and leave the list of installed programs naming
// them. Wine enforces a key's access list when an existing key is opened
// for change, which is how an administrator's lock (or a standard user's
// rights) shows here.
TEST_F(Removal, WithoutRightsOnTheMachinesKeysNothingIsRemoved) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    ScratchFolder logs(L"logs");
    const std::wstring log = logs / L"refused.log";
    const std::wstring record = PRODUCT_KEY_TEXT L"\\Setup\\.zip";
    ASSERT_TRUE(reg::Exists(HKEY_CURRENT_USER, record));

    for (const auto& [root, key] : {std::pair<HKEY, std::wstring>{HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1},
                                    std::pair<HKEY, std::wstring>{HKEY_LOCAL_MACHINE, L"Software\\Classes\\Zelvox"}}) {
        SCOPED_TRACE(Narrow(key));
        {
            reg::ReadOnlyKey locked(root, key);
            ASSERT_TRUE(locked.Ok());
            MessageBoxes boxes(IDYES);
            EXPECT_EQ(installation.Run(L"/S /LOG=\"" + log + L"\""), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            EXPECT_TRUE(boxes.Seen().empty());
            const std::string text = ReadBytes(log);
            EXPECT_NE(text.find("no rights to change "), std::string::npos) << text;
            EXPECT_EQ(text.substr(text.size() - 13), "exit code 5\r\n") << text;
            // The lock's destructor erases the key: put it back as setup wrote it.
        }
        for (const wchar_t* name : INSTALLED_FILES) EXPECT_TRUE(Exists(installation.File(name))) << Narrow(name);
        EXPECT_TRUE(Exists(installation.File(L"Uninstall.lst")));
        EXPECT_TRUE(reg::Exists(HKEY_CURRENT_USER, record));
        EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"Zelvox.ZIP");
        ASSERT_TRUE(installation.RunSetup());
        ASSERT_EQ(RemainingIntegration(), AllIntegration());
    }
    // With the rights, the same removal goes through.
    EXPECT_EQ(installation.Run(L"/S"), 0u);
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    ExpectAllGone(installation);
}

// What a deployment tool adds to the command line: an unknown switch runs
// nothing and says so (1639, invalid command line), /NORESTART changes
// nothing, and -msi /S is the removal an installer package runs: the
// registrations go, the files and the entries the package owns stay.
TEST_F(Removal, DeploymentSwitchesTellWhatHappened) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    ScratchFolder logs(L"logs");
    const std::wstring log = logs / L"switches.log";

    // The templates' own switches are known (test_deployment_e2e); near
    // misses of them are not.
    for (const wchar_t* arguments : {L"/VERYLOUD", L"/quietly", L"/S /SUPPRESSMSGBOX", L"-unknown /S"}) {
        EXPECT_EQ(installation.Run(std::wstring(arguments) + L" /LOG=\"" + log + L"\""),
                  static_cast<DWORD>(ERROR_INVALID_COMMAND_LINE))
            << Narrow(arguments);
        const std::string text = ReadBytes(log);
        EXPECT_NE(text.find("no job was run: the command line holds a switch this program does not know"),
                  std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 16), "exit code 1639\r\n") << text;
    }
    EXPECT_EQ(RemainingIntegration(), AllIntegration());
    for (const wchar_t* name : INSTALLED_FILES) EXPECT_TRUE(Exists(installation.File(name))) << Narrow(name);

    EXPECT_EQ(installation.Run(L"-msi /S /NORESTART"), 0u);
    EXPECT_EQ(RemainingIntegration(), (std::vector<std::string>{"uninstall entry", "App Paths", "App Paths 32-bit"}));
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    for (const wchar_t* name : INSTALLED_FILES) EXPECT_TRUE(Exists(installation.File(name))) << Narrow(name);
    EXPECT_TRUE(Exists(installation.File(L"Uninstall.lst")));
    EXPECT_TRUE(Exists(installation.Exe()));

    ASSERT_TRUE(installation.RunSetup());
    EXPECT_EQ(installation.Run(L"/S /NORESTART"), 0u);
    ExpectAllGone(installation);
}

// The installer's settings file governs the installation from its first
// write: a file that withholds the registry keeps setup from writing any of
// it, so that nothing is stranded for the removal, which the same file
// withholds too.
TEST_F(Removal, InstallersSettingsFileWithholdingTheRegistryLeavesNothing) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    InstallerWithSettings installer("[Global]\r\nGlobal\\Integration=0\r\n");
    ASSERT_TRUE(installer.Made());

    ASSERT_TRUE(installer.RunSetup(installation));
    EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{});
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, PRODUCT_KEY));

    EXPECT_EQ(installation.Run(L"/S"), 0u);
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    ExpectAllGone(installation);
}

// The installer's variables stay in the environment of whatever inherits it:
// left behind, they would have a repair run by an administrator write its log
// where their writer chose (a batch file in the Startup folder of all users)
// and take a settings file of theirs, which one that withholds the registry
// shows. Only a setup that the installer started, while it runs, takes them;
// a run that did not says so in its own log. The installer's silence counts
// on every run: the runs below show no dialog.
TEST_F(Removal, InstallersLogAndSettingsCountOnlyForTheSetupItStarted) {
    enum class Start { ByTheInstaller, InheritingItsVariables, ByACopyNamedInstead };
    const struct {
        const char* name;
        Start start;
        bool ownLog;  // the command line asks for a log of its own
    } cases[] = {
        {"started by the installer", Start::ByTheInstaller, false},
        {"a repair that inherits its variables", Start::InheritingItsVariables, false},
        {"a repair with a log of its own", Start::InheritingItsVariables, true},
        {"sfxname names a copy of the installer that started it", Start::ByACopyNamedInstead, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation(L"C:\\Apps\\Zelvox");
        ASSERT_TRUE(installation.Made());
        InstallerWithSettings installer("[Global]\r\nGlobal\\Integration=0\r\n");
        ASSERT_TRUE(installer.Made());
        ScratchFolder startup(L"StartUp"), logs, copyFolder;
        const std::wstring planted = startup / L"zelvox.bat";
        const std::wstring ownLog = logs / L"repair.log";
        const std::wstring logSwitch = c.ownLog ? L" /LOG=" + Quoted(ownLog) : L"";
        const std::wstring installerSwitches = L"-s /LOG=" + Quoted(planted);
        const std::wstring copy = copyFolder / GetName(installer.Exe());
        ASSERT_TRUE(CopyFileW(installer.Exe().c_str(), copy.c_str(), FALSE));
        ASSERT_TRUE(WriteBytes(copyFolder / L"zelvox.ini", "[Global]\r\nGlobal\\Integration=0\r\n"));

        DWORD exitCode = static_cast<DWORD>(-1);
        if (c.start == Start::ByTheInstaller) {
            exitCode = installer.Run(installation, installerSwitches, L"-initD1M1");
        } else if (c.start == Start::InheritingItsVariables) {
            SetEnvironmentVariableW(L"sfxname", installer.Exe().c_str());
            SetEnvironmentVariableW(L"sfxcmd", installerSwitches.c_str());
            exitCode = installation.Run(L"-setup -initD1M1" + logSwitch);
            SetEnvironmentVariableW(L"sfxname", nullptr);
            SetEnvironmentVariableW(L"sfxcmd", nullptr);
        } else {
            exitCode =
                installer.Run(installation, Quoted(L"-n" + copy) + L" " + installerSwitches, L"-initD1M1" + logSwitch);
        }
        EXPECT_EQ(exitCode, 0u);

        if (c.start == Start::ByTheInstaller) {
            EXPECT_NE(ReadBytes(planted).find("started by the installer " + Narrow(installer.Exe())),
                      std::string::npos);
            EXPECT_TRUE(Exists(installation.File(L"zelvox.ini")));
            EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{});
        } else {
            const std::wstring named = c.start == Start::InheritingItsVariables ? installer.Exe() : copy;
            EXPECT_FALSE(Exists(planted));
            if (c.ownLog) {
                EXPECT_NE(ReadBytes(ownLog).find(Narrow(L"ignored sfxname \"" + named + L"\" and the log \"" + planted +
                                                        L"\" of sfxcmd: the process that started this run runs another "
                                                        L"file than the one named")),
                          std::string::npos)
                    << ReadBytes(ownLog);
            }
            EXPECT_FALSE(Exists(installation.File(L"zelvox.ini")));
            EXPECT_EQ(RemainingIntegration(), AllIntegration());
        }
        Clear();
    }
}

// Setup records in the machine's keys, which only administrators may change,
// that it wrote the integration; that record, not a settings file found
// later, decides whether the removal takes it away. A file that withholds
// the registry, laid beside the program after setup, must not strand what
// setup registered; the installer's file that kept setup from the registry
// keeps the removal from it as well. Either way the registry ends as a
// removal without any settings file leaves it.
TEST_F(Removal, TheMachinesRecordOfSetupDecidesWhatTheRemovalTakesAway) {
    const std::wstring folder = L"C:\\Apps\\Zelvox";
    RegistryState reference;
    {
        Installation installation(folder);
        ASSERT_TRUE(installation.Made());
        ASSERT_TRUE(installation.RunSetup());
        ASSERT_EQ(installation.Run(L"/S"), 0u);
        ExpectAllGone(installation);
        reference = TakeRegistryState();
    }
    const struct {
        const char* what;
        const char* installersFile;  // carried by the installer, or none
        const char* laterFile;       // laid beside the program after setup, or none
    } cases[] = {
        {"the installer's file", "[Global]\r\nGlobal\\Integration=0\r\n", nullptr},
        {"a file laid beside the program after setup", nullptr, "Global\\Integration=0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation installation(folder);
        ASSERT_TRUE(installation.Made());
        std::optional<InstallerWithSettings> installer;
        if (c.installersFile != nullptr) {
            installer.emplace(c.installersFile);
            ASSERT_TRUE(installer->Made());
        }
        ASSERT_TRUE(installer ? installer->RunSetup(installation) : installation.RunSetup());
        if (c.laterFile != nullptr) {
            ASSERT_EQ(RemainingIntegration(), AllIntegration());
            ASSERT_TRUE(WriteBytes(installation.File(SETTINGS_FILE), c.laterFile));
        } else {
            EXPECT_EQ(RegistryChanges(reference, TakeRegistryState()), std::set<std::wstring>{});
        }

        EXPECT_EQ(installation.Run(L"/S"), 0u);
        EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{});
        EXPECT_EQ(RegistryChanges(reference, TakeRegistryState()), std::set<std::wstring>{});
        ExpectAllGone(installation);
    }
}

// Every run that may change the machine saves the settings file at its end,
// a removal answered No as well. Whoever may change the user's folders can
// swap the folder for a link to another folder while the question waits:
// the save must not follow the link and overwrite the file there. Left as
// it is, the folder gets the user's file saved as always.
TEST_F(Removal, SettingsFolderSwappedWhileTheQuestionWaitsIsNotWritten) {
    wchar_t appData[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), S_OK);
    struct UserFolder {
        std::wstring path, moved;
        ~UserFolder() {
            if (IsFolderLink(path)) RemoveFolderLink(path);
            DeleteTree(path);
            DeleteTree(moved);
        }
    } user{std::wstring(appData) + L"\\Zelvox", std::wstring(appData) + L"\\Zelvox.moved"};
    const std::wstring file = user.path + L"\\Zelvox.ini";
    const std::string mine = "; mine\r\nViewer\\Font=\"Consolas\"\r\n";
    const std::string others = "; not the user's\r\nHKCU\\Viewer\\Font=\"Courier\"\r\n";
    ScratchFolder elsewhere{L"elsewhere"};
    ASSERT_TRUE(WriteBytes(elsewhere / L"Zelvox.ini", others));
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());

    for (const bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped for a link" : "left as it is");
        ASSERT_TRUE(CreateDirectoryW(user.path.c_str(), nullptr));
        ASSERT_TRUE(WriteBytes(file, mine));
        MessageBoxes boxes(IDNO, [&] {
            if (!swap) return;
            EXPECT_TRUE(MoveFileW(user.path.c_str(), user.moved.c_str()));
            EXPECT_TRUE(MakeFolderLink(user.path, elsewhere.Path()));
        });
        EXPECT_EQ(installation.Run(L""), 1u);
        EXPECT_EQ(boxes.Seen().size(), 1u);

        EXPECT_EQ(ReadBytes(elsewhere / L"Zelvox.ini"), others);
        if (swap) {
            EXPECT_EQ(ReadBytes(user.moved + L"\\Zelvox.ini"), mine);
        } else {
            const std::wstring saved =
                L"\xFEFF"
                L"Global\\AppData=1\r\nGlobal\\Integration=1\r\nGlobal\\SaveSettings=1\r\n"
                L"Viewer\\Font=\"Consolas\"\r\n";
            EXPECT_EQ(ReadBytes(file),
                      std::string(reinterpret_cast<const char*>(saved.data()), saved.size() * sizeof(wchar_t)));
        }
        if (IsFolderLink(user.path)) RemoveFolderLink(user.path);
        DeleteTree(user.path);
        DeleteTree(user.moved);
    }
}

// A repair (setup run again, silently) keeps the first setup's choices,
// which the installer's settings file took from the start.
TEST_F(Removal, RepairKeepsTheChoicesOfASetupWithTheInstallersSettingsFile) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    InstallerWithSettings installer("HKCU\\Interface\\Misc\\Theme=\"Dark\"\r\n");
    ASSERT_TRUE(installer.Made());

    // ".qex" ticked, ".zip" left with its owner.
    ASSERT_EQ(installer.Run(installation, L"-s", L"-initA10"), 0u);
    ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".qex", L""), L"Zelvox");

    EXPECT_EQ(installation.Run(L"-setup -s"), 0u);
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".qex", L""), L"Zelvox");

    EXPECT_EQ(installation.Run(L"/S"), 0u);
    ExpectAllGone(installation);
}

// A list far larger than any installation's is not read: the removal takes
// it as a list that cannot be opened, changes nothing, and says why in its
// exit code (the file is too large) and its log.
TEST_F(Removal, AbsurdlyLargeListIsTakenAsNoList) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    ScratchFolder logs(L"logs");
    const std::wstring log = logs / L"removal.log";
    const std::wstring list = installation.File(L"Uninstall.lst");
    {
        // The real list, and then zeros up to one byte over the limit.
        UniqueHandle file(CreateFileW(list.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        LARGE_INTEGER size;
        size.QuadPart = 16 * 1024 * 1024 + 1;
        ASSERT_TRUE(SetFilePointerEx(file.Get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(file.Get()));
    }

    MessageBoxes boxes(IDOK);
    const DWORD absurd = installation.Run(L"/S /LOG=\"" + log + L"\"");
    EXPECT_EQ(RemainingIntegration(), AllIntegration());
    for (const wchar_t* name : INSTALLED_FILES) EXPECT_TRUE(Exists(installation.File(name))) << Narrow(name);
    EXPECT_TRUE(Exists(installation.Exe()));
    EXPECT_TRUE(Exists(list));
    ExpectLogged(ReadBytes(log), {"refused " + Narrow(list) + ": larger than 16777216 bytes"});
    EXPECT_EQ(absurd, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
}

// A package manager's upgrade removes and at once installs into the same
// folder: the script deletes only the program file it was started for.
TEST_F(Removal, ANewInstallationLaidInRightAfterTheRemovalStays) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    EXPECT_EQ(installation.Run(L"/S"), 0u);

    CreateDirectoryW(installation.Folder().c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), installation.Exe().c_str(), FALSE));
    ASSERT_TRUE(WriteBytes(installation.File(L"Zelvox.exe"), "new version"));
    EXPECT_TRUE(WaitForNoScripts());

    EXPECT_EQ(FilesIn(installation.Folder()), (std::set<std::wstring>{L"uninstall.exe", L"Zelvox.exe"}));
    EXPECT_EQ(ReadBytes(installation.File(L"Zelvox.exe")), "new version");
}

TEST_F(Removal, TheScriptNeverGoesWhereTmpLeads) {
    if (!IsElevated()) GTEST_SKIP() << "this process runs without full rights";
    ScratchFolder scratch;
    const std::wstring first = scratch / L"first";
    const std::wstring second = scratch / L"second";
    const std::wstring link = scratch / L"tmp";
    const std::wstring log = scratch / L"removal.log";
    ASSERT_TRUE(CreateDirectoryW(first.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(second.c_str(), nullptr));
    ASSERT_TRUE(MakeFolderLink(link, first));
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    wchar_t savedTmp[MAX_PATH] = {}, savedTemp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", link.c_str());
    SetEnvironmentVariableW(L"TEMP", link.c_str());

    const DWORD code = installation.Run(L"/S /LOG=\"" + log + L"\"");
    SetEnvironmentVariableW(L"TMP", savedTmp);
    SetEnvironmentVariableW(L"TEMP", savedTemp);
    // The user switches the link while the script runs.
    ASSERT_TRUE(RemoveFolderLink(link));
    ASSERT_TRUE(MakeFolderLink(link, second));

    EXPECT_EQ(code, 0u);
    EXPECT_NE(ReadBytes(log).find("started in " + Narrow(RemovalTemp()) + "Qex$Uninstall"), std::string::npos)
        << ReadBytes(log);
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
    EXPECT_EQ(ScriptsIn(first + L"\\"), std::vector<std::wstring>{});
    EXPECT_EQ(ScriptsIn(second + L"\\"), std::vector<std::wstring>{});
    RemoveFolderLink(link);
}

// The common desktop made a link to another folder that holds a shortcut of
// the same name: that shortcut is not the removal's. (A real desktop's
// shortcut goes: see LeavesNothingBehind.)
TEST_F(Removal, ADesktopThatIsALinkElsewhereKeepsTheShortcutThere) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    wchar_t folder[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    const std::wstring desktop = folder;
    const std::wstring aside = desktop + L".real";
    ASSERT_TRUE(Exists(desktop + L"\\Zelvox.lnk"));
    ScratchFolder scratch;
    const std::wstring elsewhere = scratch / L"elsewhere";
    const std::wstring log = scratch / L"removal.log";
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(elsewhere + L"\\Zelvox.lnk", "someone else's shortcut"));
    ASSERT_TRUE(StartHostTool("/bin/mv", {desktop, aside}));
    ASSERT_TRUE(WaitUntilGone(desktop, 10000));
    ASSERT_TRUE(MakeFolderLink(desktop, elsewhere));

    const DWORD code = installation.Run(L"/S /LOG=\"" + log + L"\"");
    RemoveFolderLink(desktop);
    ASSERT_TRUE(StartHostTool("/bin/mv", {aside, desktop}));
    ASSERT_TRUE(WaitUntilGone(aside, 10000));

    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ReadBytes(elsewhere + L"\\Zelvox.lnk"), "someone else's shortcut");
    EXPECT_NE(ReadBytes(log).find("refused " + Narrow(desktop) + ": a link on the way"), std::string::npos)
        << ReadBytes(log);
    EXPECT_TRUE(WaitUntilGone(installation.Folder())) << Narrow(Listing(installation.Folder()));
    EXPECT_TRUE(WaitForNoScripts());
}

// 3010 says that something waits for the restart: when the system refuses to
// record the deletion (its list of deletions at restart is locked here, as a
// policy could lock it), nothing waits, and the run says so in its log.
TEST_F(Removal, ARestartDeletionTheSystemDidNotRecordIsNoRestart) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    Holder archiver(installation.File(L"Zelvox.exe"), L"qex-running-archiver-unrecorded");
    ASSERT_TRUE(archiver.Holding());
    ScratchFolder logs(L"logs");
    const std::wstring log = logs / L"unrecorded.log";

    // The key's own access list is put back afterwards, whatever happens.
    class LockedKey {
    public:
        explicit LockedKey(const wchar_t* path) : path_(path) {
            RegKey key;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_, 0, READ_CONTROL, key.Out()) != ERROR_SUCCESS) return;
            DWORD size = 0;
            RegGetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, nullptr, &size);
            saved_.resize(size);
            if (size == 0 ||
                RegGetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, saved_.data(), &size) != ERROR_SUCCESS) {
                saved_.clear();
                return;
            }
            PSECURITY_DESCRIPTOR readOnly = nullptr;
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KR;;;WD)", SDDL_REVISION_1, &readOnly,
                                                                      nullptr)) {
                return;
            }
            locked_ = Set(readOnly);
            LocalFree(readOnly);
        }
        ~LockedKey() {
            if (locked_) Set(saved_.data());
        }
        LockedKey(const LockedKey&) = delete;
        LockedKey& operator=(const LockedKey&) = delete;
        bool Locked() const { return locked_; }

    private:
        bool Set(PSECURITY_DESCRIPTOR descriptor) {
            RegKey key;
            return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_, 0, WRITE_DAC, key.Out()) == ERROR_SUCCESS &&
                   RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor) == ERROR_SUCCESS;
        }
        const wchar_t* path_;
        std::vector<BYTE> saved_;
        bool locked_ = false;
    };
    DWORD exitCode = 0;
    {
        LockedKey locked(SESSION_MANAGER_KEY);
        ASSERT_TRUE(locked.Locked());
        exitCode = installation.Run(L"/S /LOG=\"" + log + L"\"");
    }
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(PendingDeletions().empty());
    const std::string text = ReadBytes(log);
    ExpectLogged(text, {"could not schedule for restart: ", "exit code 0"});
    EXPECT_EQ(text.find("left for deletion at the next restart"), std::string::npos) << text;
    archiver.Release();
    EXPECT_TRUE(WaitForNoScripts());
}

// A deployment script runs the uninstall entry's quiet removal from a batch
// file and goes on once the folder is gone; its console is captured here to
// a file. The script, which outlives the program, writes nothing there,
// neither its commands nor what they print, not even after the batch ends.
TEST_F(Removal, TheScriptWritesNothingIntoTheConsoleOfItsStarter) {
    Installation installation(L"C:\\Apps\\Zelvox");
    ASSERT_TRUE(installation.Made());
    ASSERT_TRUE(installation.RunSetup());
    const std::optional<std::wstring> quiet =
        reg::ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1, L"QuietUninstallString");
    ASSERT_TRUE(quiet.has_value());
    ScratchFolder scratch;
    const std::wstring batch = scratch / L"remove.cmd";
    const std::wstring output = scratch / L"out.txt";
    ASSERT_TRUE(WriteBytes(batch, "@echo off\r\n" + Narrow(*quiet) +
                                      "\r\necho removal ended\r\n"
                                      ":wait\r\n"
                                      "if exist \"" +
                                      Narrow(installation.Folder()) +
                                      "\" (ping -n 2 127.0.0.1 >nul & goto wait)\r\n"
                                      "echo folder gone\r\n"));
    wchar_t system[MAX_PATH] = {};
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";

    EXPECT_EQ(RunAndWait(Quoted(cmd) + L" /c \"" + Quoted(batch) + L" > " + Quoted(output) + L" 2>&1\"", 120000,
                         scratch.Path()),
              0u);
    EXPECT_TRUE(WaitForNoScripts());
    EXPECT_FALSE(Exists(installation.Folder()));
    EXPECT_EQ(ReadBytes(output), "removal ended\r\nfolder gone\r\n");
}
