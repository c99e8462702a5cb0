// The setup engine driven with options values and no dialog: what a set of
// options writes, and a setup refused at a chosen step, which puts back all
// it changed, the settings file's content included, and leaves the
// Windows 11 package as it was. The package installer is a stand-in that
// records its arguments beside itself.
#include <windows.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assocstate.h"
#include "regstate.h"
#include "removal.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/engine.h"
#include "setup/job.h"
#include "setupbench.h"
#include "support.h"
#include "sys/paths.h"
#include "sys/version.h"
#include "ui/ui.h"

namespace {

testing::Environment* const program = testing::AddGlobalTestEnvironment(new ProgramEnvironment);

const wchar_t PACKAGE_INSTALLER[] = L"QexExtInstaller.exe";
const wchar_t PACKAGE[] = L"QexExtPackage.msix";
const wchar_t PACKAGE_LOG[] = L"QexExtInstaller.log";
const wchar_t PACKAGE_SHOWN[] = L"QexExtInstaller.shown";
const wchar_t SETUP_KEY[] = PRODUCT_KEY_TEXT L"\\Setup";
const wchar_t ARCHIVER_CLASS_KEY[] = L"Software\\Classes\\Zelvox";
const wchar_t APPROVED_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const wchar_t NATIVE_MODULE_CLASS[] = L"{3F27A4C0-51D9-4A6B-8C3A-0A4E6B7D9F15}";

std::optional<DWORD> StoredPackageState() { return reg::ReadDword(HKEY_CURRENT_USER, SETUP_KEY, L"NewContextMenu"); }

// The package installer's runs, oldest first.
std::vector<std::wstring> PackageRuns() { return WideLines(PathBesideModule(PACKAGE_LOG)); }

// Every file setup writes or deletes, with its content: the templates, the
// links and both program groups.
std::map<std::wstring, std::string> SetupFiles() {
    std::map<std::wstring, std::string> files;
    for (const wchar_t* name : {L"qexnew.dat", L"zipnew.dat", L"zelvox.ini"}) {
        const std::wstring path = PathBesideModule(name);
        if (Exists(path)) files[path] = ReadBytes(path);
    }
    for (const int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_STARTMENU}) {
        const std::wstring link = SpecialFolder(csidl) + L"\\Zelvox.lnk";
        if (Exists(link)) files[link] = ReadBytes(link);
    }
    for (const int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
        const std::wstring group = SpecialFolder(csidl) + L"\\Zelvox";
        if (!Exists(group)) continue;
        files[group + L"\\"] = "";
        for (const std::wstring& name : FilesIn(group)) files[group + L"\\" + name] = ReadBytes(group + L"\\" + name);
    }
    return files;
}

// Options as an installer's preset text gives them: "A01" ticks ".zip" alone,
// D the desktop link, P the program groups, S the shell extension.
SetupOptions Preset(const wchar_t* text) {
    SetupOptions options;
    ApplyPresetString(text, options);
    return options;
}

// The package installer's stand-in and its package beside the program, on
// Windows 11 unless a case says otherwise.
class Engine : public testing::Test {
protected:
    void SetUp() override {
        ResetSettingsStoreForTesting();
        ASSERT_TRUE(CopyFileW((BinDir() + L"\\" + PACKAGE_INSTALLER).c_str(),
                              PathBesideModule(PACKAGE_INSTALLER).c_str(), FALSE));
        ASSERT_TRUE(WriteBytes(PathBesideModule(PACKAGE), ""));
        PresetWindowsVersionForTesting(10, 0, 22631, L"Microsoft Windows 11 Pro");
    }

    void TearDown() override {
        for (const wchar_t* name : {PACKAGE_INSTALLER, PACKAGE, PACKAGE_LOG, PACKAGE_SHOWN}) {
            DeleteFileW(PathBesideModule(name).c_str());
        }
        ResetWindowsVersionForTesting();
        ResetSettingsStoreForTesting();
    }
};

// The package follows the shell extension on Windows 11 only, once the rest
// is written; the uninstall entry is left to an installer package (msi).
TEST_F(Engine, EachSetOfOptionsWritesItsIntegrationAndSettlesThePackage) {
    struct Case {
        const char* name;
        SetupOptions options;
        bool msi;
        bool windows11;
        DWORD packageBefore;
        std::vector<std::wstring> packageRuns;
        DWORD packageAfter;
    };
    const Case cases[] = {
        {".zip, the links and the shell extension on Windows 11",
         Preset(L"A01D1P1S1"),
         false,
         true,
         0,
         {L"-install"},
         1},
        {"nothing on Windows 11", Preset(L""), false, true, 1, {L"-Uninstall"}, 0},
        {"the shell extension before Windows 11", Preset(L"A01S1"), true, false, 0, {}, 0},
        {"nothing before Windows 11", Preset(L""), true, false, 1, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryGuard registry;
        SetupFilesGuard files(InstallFolder());
        if (!c.windows11) ResetWindowsVersionForTesting();
        ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY, L"NewContextMenu", c.packageBefore));
        DeleteFileW(PathBesideModule(PACKAGE_LOG).c_str());

        const SetupResult result = IntegrateSetup(c.options, c.msi);

        EXPECT_TRUE(Succeeded(result.outcome)) << result.outcome.Error() << " at " << Narrow(result.step);
        EXPECT_EQ(PackageRuns(), c.packageRuns);
        EXPECT_EQ(StoredPackageState(), std::optional<DWORD>(c.packageAfter));
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.zip", L"") == std::wstring(CLASS_ZIP),
                  c.options.associate[1]);
        EXPECT_EQ(ValueExists(HKEY_LOCAL_MACHINE, APPROVED_KEY, NATIVE_MODULE_CLASS), c.options.shellExt);
        EXPECT_EQ(Exists(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Zelvox.lnk"), c.options.desktop);
        EXPECT_EQ(Exists(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox"), c.options.programs);
        EXPECT_EQ(ValueExists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1, L"UninstallString"), !c.msi);
        PresetWindowsVersionForTesting(10, 0, 22631, L"Microsoft Windows 11 Pro");
    }
}

// Refused after the shell-extension step, with the package installed and
// the extension unticked, or the other way round: the registry and the
// files stand as before, byte for byte, and the package installer never
// ran, so that the stored state of the package is still true.
TEST_F(Engine, ARefusedSetupPutsEverythingBackAndLeavesThePackageAsItWas) {
    struct Case {
        const char* name;
        std::wstring lockedKey;
        const wchar_t* step;
        bool shellExt;
        DWORD package;
    };
    const Case cases[] = {
        {"at the archiver's class, the extension unticked", ARCHIVER_CLASS_KEY, L"the archiver's file classes", false,
         1},
        {"at the uninstall entry, the extension ticked", UNINSTALL_KEY + 1, L"the uninstall entry", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryGuard registry;
        SetupFilesGuard files(InstallFolder());
        DeleteFileW(PathBesideModule(PACKAGE_LOG).c_str());
        ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY, L"NewContextMenu", c.package));
        ASSERT_FALSE(PlantStaleGroupLink().empty());
        reg::ReadOnlyKey locked(HKEY_LOCAL_MACHINE, c.lockedKey);
        ASSERT_TRUE(locked.Ok());
        const RegistryState registryBefore = TakeRegistryState();
        const std::map<std::wstring, std::string> filesBefore = SetupFiles();

        const SetupResult result = IntegrateSetup(Preset(c.shellExt ? L"A01D1P1S1" : L"A01D1P1"), false);

        EXPECT_EQ(result.outcome.Error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(result.step, c.step);
        EXPECT_TRUE(RegistryChanges(registryBefore, TakeRegistryState()).empty());
        EXPECT_EQ(SetupFiles(), filesBefore);
        EXPECT_TRUE(PackageRuns().empty());
        EXPECT_EQ(StoredPackageState(), std::optional<DWORD>(c.package));
    }
}

// With a settings file, the choices and every setting of the product go to
// the store in memory until the file is saved: a refused setup leaves it
// holding what it held before, so that the file saved at the end of the
// run is the file as it was.
TEST_F(Engine, ARefusedSetupLeavesNothingInTheSettingsFile) {
    RegistryGuard registry;
    SetupFilesGuard files(InstallFolder());
    assoc::SettingsFileBesideProgram settings("HKCU\\Setup\\MenuIcons=0\r\n");
    ASSERT_TRUE(settings.Ok());
    LoadSettingsFile();
    ASSERT_TRUE(SaveSettingsFile());
    const std::string before = ReadBytes(assoc::BesideProgram(L"Zelvox.ini"));
    reg::ReadOnlyKey locked(HKEY_LOCAL_MACHINE, ARCHIVER_CLASS_KEY);
    ASSERT_TRUE(locked.Ok());

    const SetupResult result = IntegrateSetup(Preset(L"A01D1P1"), false);

    EXPECT_EQ(result.step, L"the archiver's file classes") << Narrow(RefusalText(result));
    ASSERT_TRUE(SaveSettingsFile());
    EXPECT_EQ(ReadBytes(assoc::BesideProgram(L"Zelvox.ini")), before);
}

// The installer's settings file is the job's first change: a job whose
// setup is refused takes it back with the rest, and the store reads no
// settings file afterwards, as before the job.
TEST_F(Engine, ARefusedJobTakesBackTheInstallersSettingsFile) {
    RegistryGuard registry;
    SetupFilesGuard files(InstallFolder());
    ScratchFolder installer;
    ASSERT_TRUE(WriteBytes(installer / L"zelvox.ini", "HKCU\\Setup\\MenuIcons=0\r\n"));
    reg::ReadOnlyKey locked(HKEY_LOCAL_MACHINE, ARCHIVER_CLASS_KEY);
    ASSERT_TRUE(locked.Ok());
    SilenceMessages(true);
    SetupRun run;
    run.silent = true;
    run.installer = installer / L"zelvox-setup.exe";

    EXPECT_EQ(RunSetupJob(run), ERROR_ACCESS_DENIED);

    SilenceMessages(false);
    EXPECT_FALSE(Exists(PathBesideModule(L"zelvox.ini")));
    EXPECT_FALSE(SaveSettingsFile()) << "the store still reads the installer's file";
    EXPECT_EQ(ReadBytes(installer / L"zelvox.ini"), "HKCU\\Setup\\MenuIcons=0\r\n");
}

// The items chosen in the context-menu dialog are the job's changes too: a
// setup cancelled after them leaves them as they were.
TEST_F(Engine, ACancelledJobTakesBackTheContextMenuItemsChosenOnTheWay) {
    RegistryGuard registry;
    SetupFilesGuard files(InstallFolder());
    WindowWatcher setup(nullptr, [](HWND dialog) {
        WindowWatcher items(dialog, [](HWND itemsDialog) {
            Click(itemsDialog, IDC_CONTEXTTEST);
            SendMessageW(itemsDialog, WM_COMMAND, IDOK, 0);
        });
        Click(dialog, IDC_SETCONTEXTMENU);
        Click(dialog, IDCANCEL);
    });

    EXPECT_EQ(RunSetupJob({}), 1);

    const std::set<std::wstring> changes = registry.Changes();
    EXPECT_TRUE(changes.empty()) << Narrow(*changes.begin());
}

}  // namespace
