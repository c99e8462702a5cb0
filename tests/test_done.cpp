// The completion dialog, the uninstall entry and the installer's settings
// file, against the real registry, real files and real programs started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/text.h"
#include "productversion.h"
#include "removal.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/donedlg.h"
#include "setup/installersettings.h"
#include "setup/job.h"
#include "setup/uninstallentry.h"
#include "setupbench.h"
#include "support.h"
#include "sys/filesys.h"
#include "sys/paths.h"
#include "ui/help.h"
#include "ui/ui.h"

namespace {

// Registers ProgramEnvironment with gtest for the whole test program. The variable exists only so
// the registration runs at static initialization.
testing::Environment* const program = testing::AddGlobalTestEnvironment(new ProgramEnvironment);

// The current-user key holding setup's link values. The installer-driven test reads "Programs"
// here to see that setup itself ran.
const wchar_t LINKS_KEY[] = PRODUCT_KEY_TEXT L"\\Setup\\Links";
// The command that the recorded help call must carry, equal to HH_DISPLAY_TOC in the HTML Help
// API.
constexpr UINT HH_DISPLAY_TOC_COMMAND = 1;

// Reads the file as UTF-16 text. An odd trailing byte is dropped by the integer division, so 9
// bytes give 4 characters.
std::wstring ReadUtf16(const std::wstring& path) {
    std::string bytes = ReadBytes(path);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// Files a test puts beside the program, gone again with the object.
class FilesBesideProgram {
public:
    FilesBesideProgram() = default;
    // Deletes every file made through Write or Copy, whether the test passed or not. A file
    // already gone only makes DeleteFileW fail.
    ~FilesBesideProgram() {
        for (const std::wstring& path : paths_) DeleteFileW(path.c_str());
    }
    // Copying is disabled so two objects can never delete the same files.
    FilesBesideProgram(const FilesBesideProgram&) = delete;
    FilesBesideProgram& operator=(const FilesBesideProgram&) = delete;
    // Failure is reported through EXPECT_TRUE, not returned. The path is recorded for deletion
    // even when the write failed.
    std::wstring Write(const std::wstring& name, const std::string& bytes) {
        std::wstring path = PathBesideModule(name);
        EXPECT_TRUE(WriteBytes(path, bytes)) << Narrow(path);
        paths_.push_back(path);
        return path;
    }
    std::wstring Copy(const std::wstring& source, const std::wstring& name) {
        std::wstring path = PathBesideModule(name);
        // FALSE lets CopyFileW overwrite a file already at the target name.
        EXPECT_TRUE(CopyFileW(source.c_str(), path.c_str(), FALSE)) << Narrow(source);
        paths_.push_back(path);
        return path;
    }

private:
    std::vector<std::wstring> paths_;
};

// The three suites below are aliases of this fixture, so they all share its InProcessSetup base
// and the one-time settle step.
class Completion : public InProcessSetup {
protected:
    // Settle the store in registry mode before any test puts a settings file
    // beside the program.
    static void SetUpTestSuite() { GetDword(L"Setup", L"ShellExt", 1); }
};

using UninstallEntry = Completion;
using DoneDialog = Completion;
using InstallerSettingsFile = Completion;

TEST_F(UninstallEntry, WritesEveryValueInItsOrder) {
    // The recorder keeps the value names in the order RegisterUninstallEntry writes them. The list
    // below must match exactly, including count and order.
    ValueWriteRecorder recorder;
    EXPECT_TRUE(Succeeded(RegisterUninstallEntry(Act::Write)));
    const std::vector<std::wstring> order = {
        L"DisplayName",  L"DisplayVersion",  L"VersionMajor",
        L"VersionMinor", L"UninstallString", L"QuietUninstallString",
        L"DisplayIcon",  L"InstallLocation", L"InstallDate",
        L"NoModify",     L"NoRepair",        L"Language",
        L"Publisher",    L"URLInfoAbout",    L"EstimatedSize",
    };
    EXPECT_EQ(recorder.Names(), order);

    const std::wstring program = GetModulePath();
    // The shown version carries the 64-bit label in parentheses, and VersionText must return
    // exactly that string.
    const std::wstring version = ShownVersion() + L" (" + GetText(IDS_64BIT) + L")";
    EXPECT_EQ(VersionText(), version);
    RegistryState state;
    ReadKeyTree(std::wstring(L"HKLM") + UNINSTALL_KEY, state);
    std::map<std::wstring, std::wstring> values;
    // Each value under the uninstall key becomes its text form, so the whole map can be compared
    // in one step.
    for (const auto& [name, value] : state[std::wstring(L"HKLM") + UNINSTALL_KEY].values) {
        values[name] = DescribeValue(value);
    }
    // InstallDate and EstimatedSize are copied from what was read, so this comparison only
    // requires them to be present. Their contents are checked further down.
    const std::map<std::wstring, std::wstring> expected = {
        {L"DisplayName", L"\"Zelvox " + version + L"\""},
        {L"DisplayVersion", L"\"" + FullVersion() + L"\""},
        {L"VersionMajor", L"dword:" + std::to_wstring(PRODUCT_VERSION_MAJOR)},
        {L"VersionMinor", L"dword:" + std::to_wstring(PRODUCT_VERSION_MINOR)},
        {L"UninstallString", L"\"\"" + program + L"\"\""},
        {L"QuietUninstallString", L"\"\"" + program + L"\" /S\""},
        {L"DisplayIcon", L"\"" + PathBesideModule(L"Zelvox.exe") + L"\""},
        {L"InstallLocation", L"\"" + InstallFolder() + L"\""},
        {L"NoModify", L"dword:1"},
        {L"NoRepair", L"dword:1"},
        {L"Language", L"dword:0"},
        {L"Publisher", L"\"Tolvane GmbH\""},
        {L"URLInfoAbout", L"\"https://www.zelvox.example/\""},
        {L"InstallDate", values[L"InstallDate"]},
        {L"EstimatedSize", values[L"EstimatedSize"]},
    };
    EXPECT_EQ(values, expected);
    EXPECT_EQ(values[L"EstimatedSize"].rfind(L"dword:", 0), 0u);
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t today[16];
    // Builds today's date as a zero-padded year, month and day, quoted the way the text form shows
    // strings.
    swprintf(today, 16, L"\"%04u%02u%02u\"", now.wYear, now.wMonth, now.wDay);
    EXPECT_EQ(values[L"InstallDate"], today);
}

// A stored DisplayIcon survives a rewrite only when it names an existing file. A missing file, an
// empty string, or a path followed by an icon index is replaced with the executable beside the
// module.
TEST_F(UninstallEntry, KeepsAnIconThatNamesAnExistingFileOnly) {
    const std::wstring ours = PathBesideModule(L"Zelvox.exe");
    struct Case {
        const char* name;
        std::wstring stored;
        std::wstring after;
    };
    const Case cases[] = {
        {"existing file", GetModulePath(), GetModulePath()},
        {"deleted file", InstallFolder() + L"\\Gone.exe", ours},
        {"empty", L"", ours},
        {"icon index", GetModulePath() + L",0", ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // UNINSTALL_KEY + 1 skips the separator that follows "HKLM" when the key is joined to the
        // root name above.
        ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1, L"DisplayIcon", c.stored));
        EXPECT_TRUE(Succeeded(RegisterUninstallEntry(Act::Write)));
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1, L"DisplayIcon"), c.after);
    }
}

// Adding 102400 bytes, that is 100 KiB, two folders deep must raise EstimatedSize by exactly 100.
// This shows the size counts nested folders and is given in KiB.
TEST_F(UninstallEntry, EstimatedSizeCountsTheWholeFolderInKiB) {
    EXPECT_TRUE(Succeeded(RegisterUninstallEntry(Act::Write)));
    const DWORD before = reg::ReadDword(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1, L"EstimatedSize").value_or(0);
    const std::wstring nested = PathBesideModule(L"SizeTest");
    ASSERT_TRUE(CreateDirectoryW(nested.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((nested + L"\\inner").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(nested + L"\\inner\\data.bin", std::string(100 * 1024, 'z')));
    EXPECT_TRUE(Succeeded(RegisterUninstallEntry(Act::Write)));
    const DWORD after = reg::ReadDword(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1, L"EstimatedSize").value_or(0);
    // The folder is removed before the checks, so the extra 100 KiB cannot reach later size
    // checks.
    DeleteTree(nested);
    EXPECT_GT(before, 0u);
    EXPECT_EQ(after, before + 100);
}

// A silent, installer-driven run must end with exit code 0, create no dialog, still do setup's own
// work, and leave the uninstall key absent.
TEST_F(UninstallEntry, InstallerDrivenRunWritesNoEntryAndShowsNoCompletionDialog) {
    SetupRun run;
    run.silent = true;
    run.msi = true;
    DialogSpy spy;
    // If a dialog does appear, the watcher posts IDCANCEL to it, so the run cannot hang waiting
    // for input.
    WindowWatcher cancel(nullptr, [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    const int exitCode = RunSetupJob(run);
    EXPECT_EQ(spy.Created(), 0) << "no dialog at all";
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, LINKS_KEY, L"Programs"), 1u) << "setup itself ran";
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1));
}

// The summary must name InstallFolder even with the current folder moved elsewhere. The
// association line appears only for Windows 11, and the settings line always comes last.
TEST_F(DoneDialog, SummaryNamesTheFolderAndOnWindows11TheAssociations) {
    // The program's folder, whatever the current folder is.
    const std::wstring folder = InstallFolder();
    wchar_t previousFolder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previousFolder);
    ScratchFolder elsewhere;
    SetCurrentDirectoryW(elsewhere.Path().c_str());
    for (bool windows11 : {false, true}) {
        SCOPED_TRACE(windows11 ? "Windows 11" : "Windows 10");
        WindowsSystem system(windows11);
        std::wstring expected = std::wstring(GetText(IDS_INSTINFOFOLDER)) + L":\r\n" + folder + L"\r\n\r\n";
        if (windows11) expected += std::wstring(GetText(IDS_INSTINFOASSOCIATE)) + L"\r\n\r\n";
        expected += std::wstring(GetText(IDS_INSTINFOSETTINGS)) + L"\r\n\r\n";

        INT_PTR result = RunDialog(L"DONEDLG", DoneDialogProc, 0, [&](HWND dialog) {
            EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_INSTINFO)), expected);
            EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_THANKS, WM_GETFONT, 0, 0)), TitleFont());
            // Both OK and Cancel must end the dialog with 1, as the check below expects.
            SendMessageW(dialog, WM_COMMAND, windows11 ? IDCANCEL : IDOK, 0);
        });
        EXPECT_EQ(result, 1);
    }
    SetCurrentDirectoryW(previousFolder);
}

// Each button must start its target through the registered open command while the dialog stays
// open.
TEST_F(DoneDialog, ButtonsOpenTheArchiverItsDocumentsAndItsWebPage) {
    ScratchFolder scratch;
    const std::wstring record = scratch / L"opened.txt";
    SetEnvironmentVariableW(L"QEX_RECORD_FILE", record.c_str());
    const std::wstring recorder = BinDir() + L"\\recorder.exe";
    // recorder.exe is registered as the open command for the document types and for http and
    // https, so every launch reaches it with the target as its argument. It writes what it
    // received to the file named in QEX_RECORD_FILE.
    const std::wstring open = L"\"" + recorder + L"\" \"%1\"";

    // The recorder stands in for the archiver, the document viewer and the browser.
    FilesBesideProgram files;
    files.Copy(recorder, L"Zelvox.exe");
    const std::wstring whatsNew = GetText(IDS_WHATSNEWNAME);
    files.Write(L"License.txt", "licence");
    files.Write(whatsNew, "news");
    // The second extension is cut from the localized what's-new file name at its last dot.
    for (const std::wstring& extension : {std::wstring(L".txt"), whatsNew.substr(whatsNew.rfind(L'.'))}) {
        ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, extension, L"", L"QexTest.Document"));
    }
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L"QexTest.Document\\shell\\open\\command", L"", open));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", L"", open));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", L"", open));

    struct Case {
        int button;
        std::wstring opened;
    };
    const Case cases[] = {
        {IDC_RUNZELVOX, PathBesideModule(L"Zelvox.exe")},
        {IDC_VIEWLICENSE, PathBesideModule(L"License.txt")},
        {IDC_WHATSNEW, PathBesideModule(whatsNew)},
        {IDC_HOMEPAGE, GetText(IDS_HOMEURL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // The record is deleted first, so the line read afterwards belongs to this button alone.
        DeleteFileW(record.c_str());
        RunDialog(L"DONEDLG", DoneDialogProc, 0, [&](HWND dialog) {
            Click(dialog, c.button);
            EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog stays open";
            Click(dialog, IDOK);
        });
        std::wstring line;
        // The launched program runs on its own, so this polls every 50 ms for up to 400 rounds,
        // about 20 seconds, until a complete line ending in a newline is there.
        for (int wait = 0; wait < 400 && line.find(L'\n') == std::wstring::npos; ++wait) {
            Sleep(50);
            line = ReadUtf16(record);
        }
        EXPECT_NE(line.find(c.opened), std::wstring::npos) << Narrow(line);
    }
    SetEnvironmentVariableW(L"QEX_RECORD_FILE", nullptr);
}

// Calls captured by RecordingHelpViewer. The test clears this list before use.
std::vector<std::pair<UINT, std::wstring>> helpShown;

// Records each help request's command and address, and returns the desktop window so the caller
// gets a non-null window back.
HWND WINAPI RecordingHelpViewer(HWND, const wchar_t* address, UINT command, DWORD_PTR) {
    helpShown.emplace_back(command, address);
    return GetDesktopWindow();
}

TEST_F(DoneDialog, HelpButtonOpensTheHelpAtItsContents) {
    const std::wstring helpFile = PathBesideModule(L"zelvox.chm");
    // Help calls now go to RecordingHelpViewer with this file. Resetting with nullptr afterwards
    // returns later tests to the normal viewer.
    PresetHelpViewerForTesting(RecordingHelpViewer, helpFile);
    helpShown.clear();
    RunDialog(L"DONEDLG", DoneDialogProc, 0, [](HWND dialog) {
        Click(dialog, IDC_VIEWHELP);
        Click(dialog, IDOK);
    });
    PresetHelpViewerForTesting(nullptr, L"");
    const std::vector<std::pair<UINT, std::wstring>> expected = {{HH_DISPLAY_TOC_COMMAND, helpFile}};
    // Exactly one call is expected, showing the contents of the help file.
    EXPECT_EQ(helpShown, expected);
}

// The cases accept http or https in any letter case, followed by "://" and a non-empty rest. They
// refuse a leading blank, a single slash, other schemes, file paths, blanks, tabs or quotes in the
// rest, and the empty string.
TEST(HomePage, IsOpenedOnlyFromAWebAddress) {
    struct Case {
        const wchar_t* text;
        bool web;
    };
    const Case cases[] = {
        {L"https://www.zelvox.example/", true}, {L"http://zelvox.example", true},
        {L"HTTPS://ZELVOX.EXAMPLE/en/", true},  {L"https://", false},
        {L"https:/zelvox.example", false},      {L"httpsx://zelvox.example", false},
        {L"ftp://zelvox.example", false},       {L"file:///C:/Windows/notepad.exe", false},
        {L"C:\\Windows\\notepad.exe", false},   {L"notepad", false},
        {L"javascript:alert(1)", false},        {L" https://zelvox.example", false},
        {L"https://zelvox.example/a b", false}, {L"https://zelvox.example/\" --new-window \"x", false},
        {L"https://zelvox.example/\t", false},  {L"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWebAddress(c.text), c.web) << Narrow(c.text);
}

// The installer's folder may be one the user can change, a download folder:
// only a file of its own there, reached without a link, is taken.
TEST_F(InstallerSettingsFile, IsCopiedBesideTheProgramWhenNoSettingsExistYet) {
    // Named gives the ways the installer path is passed in. Beside gives what sits next to the
    // installer under the settings file's name: nothing, the file itself, or a second name of a
    // file elsewhere.
    enum class Named { None, Plain, ShortForm, ThroughLink };
    enum class Beside { None, File, SecondName };
    struct Case {
        const char* name;
        Named installer;  // how the path of the installer that started the run is given
        Beside beside;
        bool inUserData;
        bool installed;
        const char* result;  // the program folder's file afterwards, nullptr for none
    };
    const Case cases[] = {
        {"copied", Named::Plain, Beside::File, false, false, "from the installer"},
        {"by the short form of its folder", Named::ShortForm, Beside::File, false, false, "from the installer"},
        {"no installer started the run", Named::None, Beside::File, false, false, nullptr},
        {"none beside the installer", Named::Plain, Beside::None, false, false, nullptr},
        {"a second name of another file", Named::Plain, Beside::SecondName, false, false, nullptr},
        {"a link on the way", Named::ThroughLink, Beside::File, false, false, nullptr},
        {"the user's data folder has one", Named::Plain, Beside::File, true, false, nullptr},
        {"never overwritten", Named::Plain, Beside::File, false, true, "already installed"},
    };
    // The settings file beside the program, where a copy must land or be absent.
    const std::wstring target = PathBesideModule(L"zelvox.ini");
    wchar_t previousFolder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previousFolder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder installer, userData, elsewhere;
        if (c.beside == Beside::File) WriteBytes(installer / L"zelvox.ini", "from the installer");
        if (c.beside == Beside::SecondName) {
            WriteBytes(elsewhere / L"other.ini", "another file");
            // A hard link shares its data with other.ini, so the name beside the installer is not
            // a file of its own and must not be copied.
            ASSERT_TRUE(
                CreateHardLinkW((installer / L"zelvox.ini").c_str(), (elsewhere / L"other.ini").c_str(), nullptr));
        }
        if (c.inUserData) WriteBytes(userData / L"zelvox.ini", "the user's own");
        if (c.installed) WriteBytes(target, "already installed");
        // Pointing AppData at userData lets a case give the user's data folder its own settings
        // file, which must stop the copy.
        ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Paths", L"AppData", userData.Path()));
        std::wstring path = installer / L"zelvox-setup.exe";
        if (c.installer == Named::None) path.clear();
        if (c.installer == Named::ShortForm) {
            ASSERT_TRUE(WriteBytes(path, "the installer"));
            path = ShortPathOf(path);
            // The short form must actually contain a tilde, or this case would only repeat the
            // plain one.
            ASSERT_NE(path.find(L'~'), std::wstring::npos) << Narrow(path);
        }
        if (c.installer == Named::ThroughLink) {
            // The installer is reached through a folder link under elsewhere, and that link on the
            // way must stop the copy.
            ASSERT_TRUE(MakeFolderLink(elsewhere / L"download", installer.Path()));
            path = elsewhere / L"download\\zelvox-setup.exe";
        }
        // The copy goes beside the program, wherever the current folder is.
        SetCurrentDirectoryW(elsewhere.Path().c_str());

        CopyInstallerSettingsFile(path);

        // The folder is restored and the link removed before the checks, so the next case starts
        // clean.
        SetCurrentDirectoryW(previousFolder);
        if (c.installer == Named::ThroughLink) RemoveFolderLink(elsewhere / L"download");
        if (c.result != nullptr) {
            EXPECT_EQ(ReadBytes(target), c.result);
        } else {
            EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
        }
        // No copy may appear in the current folder, which was elsewhere during the call.
        EXPECT_EQ(GetFileAttributesW((elsewhere / L"zelvox.ini").c_str()), INVALID_FILE_ATTRIBUTES);
        if (c.beside == Beside::File) {
            // The installer's own file must stay in place and unchanged.
            EXPECT_EQ(ReadBytes(installer / L"zelvox.ini"), "from the installer");
        }
        // Removes the copy, so the next case starts without a settings file beside the program
        // unless it writes one.
        DeleteFileW(target.c_str());
    }
}

}  // namespace
