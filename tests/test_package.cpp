// The package installer of newer Windows, played by a stand-in that records
// its arguments beside itself and, when asked, never ends.
#include <windows.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <optional>
#include <string>
#include <vector>

#include "assocstate.h"
#include "res/product.h"
#include "settings/store.h"
#include "setup/package.h"
#include "setup/shellext.h"
#include "support.h"
#include "sys/handles.h"
#include "sys/paths.h"
#include "sys/version.h"
#include "ui/ui.h"

namespace {

// Copied from BinDir() beside the test module in SetUp and deleted in CleanUp; EndStandIns matches
// running processes against this name without regard to case.
const wchar_t INSTALLER[] = L"QexExtInstaller.exe";
// SetUp writes it as an empty file beside the module, and PackageMissingFileTest deletes it to
// show that no run happens without it.
const wchar_t PACKAGE[] = L"QexExtPackage.msix";
// LoggedRuns reads it as one argument line per run; CleanUp deletes it, so each test starts with
// no recorded runs.
const wchar_t LOG[] = L"QexExtInstaller.log";
// MakeInstallerHang creates it to ask for a run that does not end, and TearDown sets RELEASE_EVENT
// so such runs can finish.
const wchar_t HANG_MARKER[] = L"QexExtInstaller.hang";
// While this file exists, the run ends in failure, and the state test expects
// PackageOutcome::Failed.
const wchar_t FAIL_MARKER[] = L"QexExtInstaller.fail";
// Read after a run: the tests expect "1" when messages are shown and "0" in a silent run.
const wchar_t SHOWN[] = L"QexExtInstaller.shown";
// A named event, so a separate process can open the same object and wait on it.
const wchar_t RELEASE_EVENT[] = L"QexExtInstaller.Release";
// Per-user key under the product key that holds the NewContextMenu state.
const wchar_t SETUP_KEY[] = PRODUCT_KEY_TEXT L"\\Setup";

// A 64-bit millisecond count, so the timing test cannot be upset by the counter wrapping.
ULONGLONG Now() { return GetTickCount64(); }

// An empty optional means the value is absent, which
// WithheldIntegrationRunsNothingAndWritesNothing relies on.
std::optional<DWORD> ReadNewContextMenu() { return reg::ReadDword(HKEY_CURRENT_USER, SETUP_KEY, L"NewContextMenu"); }

void WriteNewContextMenu(DWORD value) { reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY, L"NewContextMenu", value); }

// The stand-in's recorded argument lines, oldest first.
std::vector<std::wstring> LoggedRuns() { return WideLines(PathBesideModule(LOG)); }

// Lets hanging stand-ins go and waits until every stand-in has ended.
void EndStandIns(HANDLE releaseEvent) {
    // Set before the waits below, so that any hanging run can end inside its 15-second allowance.
    SetEvent(releaseEvent);
    // Lists the processes running at this moment, after the release.
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_TRUE(snapshot.Valid());
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, INSTALLER) != 0) continue;
        // Waiting needs only SYNCHRONIZE; a process that ended after the snapshot fails to open
        // and is skipped.
        UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
        if (process) {
            // A timeout is reported as a failure but does not stop the loop, so the remaining
            // processes are still waited for.
            EXPECT_EQ(WaitForSingleObject(process.Get(), 15000), WAIT_OBJECT_0);
        }
    }
}

// Gives each test a fresh copy of the installer, an empty package file, a new release event and
// cleared registry state; TearDown ends any runs before deleting files, since Windows cannot
// delete a running executable.
class PackageTest : public testing::Test {
protected:
    void SetUp() override {
        // Cleans up first too, so leftovers from a test that stopped early cannot change this one.
        CleanUp();
        // Manual reset, starting unset: once TearDown sets it, it stays set for every run that
        // checks it.
        release_.Reset(CreateEventW(nullptr, TRUE, FALSE, RELEASE_EVENT));
        ASSERT_TRUE(release_.Valid());
        // FALSE lets the copy overwrite a file left from before.
        ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + INSTALLER).c_str(), PathBesideModule(INSTALLER).c_str(), FALSE));
        ASSERT_TRUE(WriteBytes(PathBesideModule(PACKAGE), ""));
    }

    void TearDown() override {
        // Must come before CleanUp, which deletes the installer file.
        EndStandIns(release_.Get());
        release_.Reset();
        CleanUp();
    }

    static void CleanUp() {
        for (const wchar_t* name : {INSTALLER, PACKAGE, LOG, HANG_MARKER, FAIL_MARKER, SHOWN}) {
            DeleteFileW(PathBesideModule(name).c_str());
        }
        // Turns silent mode back off, since TheInstallerIsHiddenInASilentRun switches it on.
        SilenceMessages(false);
        reg::Erase(HKEY_CURRENT_USER, PRODUCT_KEY);
        reg::Erase(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        // Removes the application's value under RegisteredApplications in the machine hive.
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\RegisteredApplications", L"Zelvox");
        // Undoes the version preset that the Windows 11 untick cases make.
        ResetWindowsVersionForTesting();
    }

    static void MakeInstallerHang() { ASSERT_TRUE(WriteBytes(PathBesideModule(HANG_MARKER), "")); }

    UniqueHandle release_;
};

// extAll is passed to RunShellExtensionPackage; arguments is the single line the installer must
// have recorded for that choice.
struct InstallCase {
    bool extAll;
    const wchar_t* arguments;
};

class PackageInstallTest : public PackageTest, public testing::WithParamInterface<InstallCase> {};

TEST_P(PackageInstallTest, InstallWaitsForTheInstallerAndRecordsItsSuccess) {
    // Starts from 0, so a later 1 can only come from a successful install.
    WriteNewContextMenu(0);
    EXPECT_EQ(RunShellExtensionPackage(true, GetParam().extAll), PackageOutcome::Succeeded);
    // Recorded before the call returned: the call waited for the installer.
    EXPECT_EQ(LoggedRuns(), std::vector<std::wstring>{GetParam().arguments});
    EXPECT_EQ(ReadNewContextMenu(), std::optional<DWORD>(1));
}

INSTANTIATE_TEST_SUITE_P(ExtAll, PackageInstallTest,
                         testing::Values(InstallCase{false, L"-install"}, InstallCase{true, L"-install -extall"}));

TEST_F(PackageTest, UninstallWaitsForTheInstaller) {
    // Starts from 1, so the 0 read afterwards proves the uninstall recorded its success.
    WriteNewContextMenu(1);
    EXPECT_EQ(RunShellExtensionPackage(false, false), PackageOutcome::Succeeded);
    EXPECT_EQ(LoggedRuns(), std::vector<std::wstring>{L"-Uninstall"});
    EXPECT_EQ(ReadNewContextMenu(), std::optional<DWORD>(0));
}

// An installer that fails, or has not ended after about 20 seconds, changes
// the stored state of the package in neither direction.
TEST_F(PackageTest, OnlyASucceededInstallerChangesTheStoredState) {
    for (const bool install : {true, false}) {
        SCOPED_TRACE(install ? "install" : "uninstall");
        // Each direction starts from the value its success would change, so a value left unchanged
        // proves nothing was written.
        const DWORD stored = install ? 0 : 1;
        ASSERT_TRUE(WriteBytes(PathBesideModule(FAIL_MARKER), ""));
        WriteNewContextMenu(stored);
        EXPECT_EQ(RunShellExtensionPackage(install, false), PackageOutcome::Failed);
        EXPECT_EQ(ReadNewContextMenu(), std::optional<DWORD>(stored));
        // The marker lasts one iteration only, so the hanging run below is not also made to fail.
        ASSERT_TRUE(DeleteFileW(PathBesideModule(FAIL_MARKER).c_str()));
    }
    MakeInstallerHang();
    WriteNewContextMenu(1);
    const ULONGLONG start = Now();
    // Uninstall with extAll set; the installer does not end, so the call has to give up by itself.
    EXPECT_EQ(RunShellExtensionPackage(false, true), PackageOutcome::TimedOut);
    const ULONGLONG elapsed = Now() - start;
    // Generous margins: this is a bound, not a measurement.
    EXPECT_GE(elapsed, 19000u);
    EXPECT_LT(elapsed, 30000u);
    EXPECT_EQ(ReadNewContextMenu(), std::optional<DWORD>(1));
}

// Nobody is there to see the installer's window in a silent run.
TEST_F(PackageTest, TheInstallerIsHiddenInASilentRun) {
    const struct {
        bool silent;
        const char* shown;
    } cases[] = {{false, "1"}, {true, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.silent ? "silent" : "shown");
        SilenceMessages(c.silent);
        EXPECT_EQ(RunShellExtensionPackage(true, false), PackageOutcome::Succeeded);
        EXPECT_EQ(ReadBytes(PathBesideModule(SHOWN)), c.shown);
    }
}

// The parameter names which one of the two files is removed; the other stays in place.
class PackageMissingFileTest : public PackageTest, public testing::WithParamInterface<const wchar_t*> {};

TEST_P(PackageMissingFileTest, RunsNothingAndKeepsTheSetting) {
    ASSERT_TRUE(DeleteFileW(PathBesideModule(GetParam()).c_str()));
    WriteNewContextMenu(1);
    // Both directions are tried, and neither records a run nor touches the stored 1.
    EXPECT_EQ(RunShellExtensionPackage(false, false), PackageOutcome::Skipped);
    EXPECT_TRUE(LoggedRuns().empty());
    EXPECT_EQ(ReadNewContextMenu(), std::optional<DWORD>(1));

    EXPECT_EQ(RunShellExtensionPackage(true, false), PackageOutcome::Skipped);
    EXPECT_TRUE(LoggedRuns().empty());
    EXPECT_EQ(ReadNewContextMenu(), std::optional<DWORD>(1));
}

INSTANTIATE_TEST_SUITE_P(EitherFile, PackageMissingFileTest, testing::Values(PACKAGE, INSTALLER));

TEST_F(PackageTest, WithheldIntegrationRunsNothingAndWritesNothing) {
    // Writes a settings file beside the program with Integration set to 0 under Global.
    assoc::SettingsFileBesideProgram withheld("Global\\Integration=0\r\n");
    ASSERT_TRUE(withheld.Ok());
    LoadSettingsFile();
    ASSERT_FALSE(IsIntegrationEnabled());

    EXPECT_EQ(RunShellExtensionPackage(false, false), PackageOutcome::Skipped);
    EXPECT_EQ(RunShellExtensionPackage(true, true), PackageOutcome::Skipped);
    EXPECT_TRUE(LoggedRuns().empty());
    // nullopt: not even the value was created in the registry.
    EXPECT_EQ(ReadNewContextMenu(), std::nullopt);
    // Saving after the calls checks that the setting was not written to the settings file either.
    EXPECT_TRUE(SaveSettingsFile());
    const std::string bytes = ReadBytes(PathBesideModule(SETTINGS_FILE));
    // Reinterprets the bytes as UTF-16; the division drops an odd trailing byte.
    const std::wstring ini(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    EXPECT_EQ(ini.find(L"NewContextMenu"), std::wstring::npos) << "the setting went to the ini file";
}

// The removal's registration calls the uninstall itself on Windows 11, once.
// A setup's never does: its shell-extension step can still be put back,
// and the package goes only once the whole setup has been made.
struct UntickCase {
    // windows11 selects the version preset, removal chooses Act::Remove over Act::Write, and
    // uninstalls is the number of recorded runs expected.
    bool windows11;
    bool removal;
    size_t uninstalls;
};

class PackageUntickTest : public PackageTest, public testing::WithParamInterface<UntickCase> {};

TEST_P(PackageUntickTest, RemovalUninstallsOnceOnWindows11Only) {
    // Only the Windows 11 cases preset a version; CleanUp resets it for the next test.
    if (GetParam().windows11) PresetWindowsVersionForTesting(10, 0, 22631, L"Microsoft Windows 11 Pro");
    SetupOptions options;  // shell extension unticked
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(GetParam().removal ? Act::Remove : Act::Write, options)));
    const std::vector<std::wstring> runs = LoggedRuns();
    // Either no run or one run is expected, and every recorded line must be an uninstall.
    EXPECT_EQ(runs.size(), GetParam().uninstalls);
    for (const std::wstring& run : runs) EXPECT_EQ(run, L"-Uninstall");
}

INSTANTIATE_TEST_SUITE_P(Versions, PackageUntickTest,
                         testing::Values(UntickCase{true, false, 0}, UntickCase{true, true, 1},
                                         UntickCase{false, false, 0}, UntickCase{false, true, 0}));

}  // namespace
