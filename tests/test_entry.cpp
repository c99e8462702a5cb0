#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstring>
#include <set>
#include <vector>

#include "lang/text.h"
#include "productversion.h"
#include "res/resource.h"
#include "support.h"
#include "sys/environment.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/libraries.h"
#include "sys/paths.h"
#include "sys/strings.h"
#include "ui/ui.h"

namespace {

struct Outcome {
    DWORD exitCode = static_cast<DWORD>(-1);
    ULONGLONG milliseconds = 0;
};

Outcome RunTimed(const std::wstring& commandLine, const std::wstring& application = L"") {
    Outcome run;
    const ULONGLONG started = GetTickCount64();
    StartedProgram program = StartProgram(commandLine, L"", application);
    if (!program.process) return run;
    run.exitCode = program.Wait(30000);
    if (run.exitCode != static_cast<DWORD>(-1)) run.milliseconds = GetTickCount64() - started;
    return run;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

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

// A text of the program's own string table.
std::wstring ProgramText(UINT id) {
    UniqueModule program(LoadLibraryExW(UninstallExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    wchar_t buffer[1024] = {};
    if (program) LoadStringW(program.Get(), id, buffer, 1024);
    return buffer;
}

}  // namespace

// Known switches that run no job end with 0; a switch the program does not
// know runs nothing either, and says so with "invalid command line" (1639),
// so that a deployment that added one never counts a removal as done.
TEST(Program, SwitchesWithoutAJobEndAtOnceAndUnknownOnesSaySo) {
    const std::wstring program = Quoted(UninstallExePath());
    const Outcome wait = RunTimed(program + L" -wait");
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
        {L" /VERYSILENT", ERROR_INVALID_COMMAND_LINE},
        {L" /quiet /S", ERROR_INVALID_COMMAND_LINE},
        {L" -noexplorer -unknown", ERROR_INVALID_COMMAND_LINE},
    };
    for (const auto& c : cases) {
        const Outcome run = RunTimed(program + c.arguments);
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

    const Outcome wait = RunTimed(copy + L" -wait");
    EXPECT_EQ(wait.exitCode, 0u);
    EXPECT_GE(wait.milliseconds, 2000u);
    const Outcome unquoted = RunTimed(copy + L" -noexplorer");
    EXPECT_EQ(unquoted.exitCode, 0u);
    EXPECT_LT(unquoted.milliseconds + 1000, wait.milliseconds);

    // Started by name with a command line of switches alone: the first one,
    // which names no program, is a switch too.
    const Outcome chosen = RunTimed(L"-wait -noexplorer", copy);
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

TEST(Program, WarningShowsTheProgramsPath) {
    ExpectWarning(UninstallExePath());
}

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

namespace {

// The bytes of one resource of uninstall.exe; empty when it has none.
std::string ProgramResource(const wchar_t* type, const wchar_t* name) {
    UniqueModule program(
        LoadLibraryExW(UninstallExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    HRSRC found = program ? FindResourceW(program.Get(), name, type) : nullptr;
    HGLOBAL loaded = found != nullptr ? LoadResource(program.Get(), found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    return data != nullptr ? std::string(static_cast<const char*>(data), SizeofResource(program.Get(), found))
                           : std::string();
}

bool HoldsWide(const std::string& bytes, const std::wstring& text) {
    return bytes.find(std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t))) !=
           std::string::npos;
}

}  // namespace

TEST(Program, CarriesItsResources) {
    const std::string manifest = ProgramResource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);  // Windows 10 and 11
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("level=\"highestAvailable\""), std::string::npos);
    EXPECT_NE(manifest.find("dpiAware"), std::string::npos);

    const std::string group = ProgramResource(RT_GROUP_ICON, L"QEXICON");
    ASSERT_GE(group.size(), 6u);
    std::set<int> sizes;
    const size_t count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    for (size_t i = 0; i < count && 6 + 14 * i < group.size(); ++i) {
        const int width = static_cast<unsigned char>(group[6 + 14 * i]);
        sizes.insert(width == 0 ? 256 : width);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 256}));

    const std::string version = ProgramResource(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO));
    const size_t fixed = version.find("\xBD\x04\xEF\xFE");  // VS_FIXEDFILEINFO's signature
    ASSERT_NE(fixed, std::string::npos);
    VS_FIXEDFILEINFO info;
    ASSERT_LE(fixed + sizeof(info), version.size());
    memcpy(&info, version.data() + fixed, sizeof(info));
    EXPECT_EQ(info.dwFileVersionMS, (unsigned{PRODUCT_VERSION_MAJOR} << 16) | PRODUCT_VERSION_MINOR);
    EXPECT_EQ(info.dwFileVersionLS, unsigned{PRODUCT_VERSION_PATCH} << 16);
    EXPECT_TRUE(HoldsWide(version, L"Zelvox"));
    EXPECT_TRUE(HoldsWide(version, L"Tolvane GmbH"));

    // Every text the program asks for.
    for (UINT id : {IDS_UNINSTTITLE, IDS_ZELVOXHELP, IDS_QEXHELP, IDS_WHATSNEW, IDS_WHATSNEWNAME, IDS_UNINSTALLQEX,
                    IDS_UNINSTALLCOMPLETED, IDS_UNINSTALLSHOULDDELETE, IDS_SETTINGSWARN, IDS_CONTINUEUNINSTALL,
                    IDS_CANNOTOPENLIST, IDS_ZELVOXARC, IDS_ZELVOXZIPARC, IDS_QEXRECVOL, IDS_HOMEURL, IDS_ZELVOXDESC,
                    IDS_REBOOTREQUIRED, IDS_ADMINREQUIRED, IDS_REMOVEADMINREQUIRED, IDS_INSTHELP1, IDS_INSTHELP2, IDS_INSTHELP3, IDS_INSTHELP4,
                    IDS_INSTHELP5, IDS_INSTHELP6, IDS_64BIT, IDS_SINGLETOPITEM, IDS_INSTINFOFOLDER,
                    IDS_INSTINFOASSOCIATE, IDS_INSTINFOSETTINGS}) {
        EXPECT_FALSE(ProgramText(id).empty()) << id;
    }
}

TEST(DialogFont, HeightFollowsTheScreenResolution) {
    // The test bench sets the resolution through QEX_WINE_DPI; 96 otherwise.
    wchar_t setting[16] = {};
    const int dpi = GetEnvironmentVariableW(L"QEX_WINE_DPI", setting, 16) != 0 ? _wtoi(setting) : 96;
    const struct {
        int dpi;
        int height;
    } heights[] = {{96, -12}, {120, -15}, {144, -18}, {168, -21}};
    int expected = 0;
    for (const auto& h : heights) {
        if (h.dpi == dpi) expected = h.height;
    }
    ASSERT_NE(expected, 0) << "no expectation for " << dpi << " dpi";
    EXPECT_EQ(DialogFontHeight(), expected);

    CreateTitleFont();
    LOGFONTW font = {};
    ASSERT_EQ(GetObjectW(TitleFont(), sizeof(font), &font), static_cast<int>(sizeof(font)));
    EXPECT_EQ(font.lfHeight, expected);
    EXPECT_EQ(font.lfWeight, FW_BOLD);
    EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg");
    DeleteTitleFont();
    EXPECT_EQ(TitleFont(), nullptr);
}

TEST(RightToLeft, AFieldThatReadsLeftToRightDropsEveryMirroredStyle) {
    constexpr LONG MIRRORED = WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT;
    HWND window = CreateWindowExW(MIRRORED, L"EDIT", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ReadLeftToRight(window);
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & MIRRORED, 0);
    DestroyWindow(window);
}

TEST(Environment, TextOfAVariable) {
    std::wstring value = L"unchanged";
    EXPECT_FALSE(GetEnvironmentText(L"QEX_TEST_ABSENT", value));
    EXPECT_EQ(value, L"unchanged");
    SetEnvironmentVariableW(L"QEX_TEST_EMPTY", L"");
    EXPECT_FALSE(GetEnvironmentText(L"QEX_TEST_EMPTY", value));
    EXPECT_EQ(value, L"unchanged");

    const std::wstring longValue(5000, L'v');
    SetEnvironmentVariableW(L"QEX_TEST_LONG", longValue.c_str());
    EXPECT_TRUE(GetEnvironmentText(L"QEX_TEST_LONG", value));
    EXPECT_EQ(value, longValue);
    SetEnvironmentVariableW(L"QEX_TEST_LONG", L"short");
    EXPECT_TRUE(GetEnvironmentText(L"QEX_TEST_LONG", value));
    EXPECT_EQ(value, L"short");
    SetEnvironmentVariableW(L"QEX_TEST_LONG", nullptr);
    SetEnvironmentVariableW(L"QEX_TEST_EMPTY", nullptr);
}

TEST(SpecialFolder, KnownAndUnknown) {
    std::wstring path;
    ASSERT_TRUE(GetDesktopFolder(path));
    EXPECT_TRUE(IsDirectoryAttr(GetAttributes(path))) << Narrow(path);
    // Each folder the program asks for is the one the shell names by that
    // CSIDL: a known folder taken for the wrong one (the user's Desktop for
    // the common one, say) would put shortcuts where no removal looks.
    for (int csidl : {CSIDL_APPDATA, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_STARTMENU,
                      CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}) {
        SCOPED_TRACE(csidl);
        wchar_t expected[MAX_PATH] = {};
        ASSERT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, expected), S_OK);
        ASSERT_TRUE(GetSpecialFolder(path, csidl));
        EXPECT_EQ(path, expected);
    }
    EXPECT_FALSE(GetSpecialFolder(path, 0x7F));
    EXPECT_EQ(path, L"unknown_folder");
}

TEST(SystemLibraries, LoadedFromTheSystemFolderOnly) {
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    UniqueModule richEdit(LoadSystemLibrary(L"riched20.dll"));
    ASSERT_TRUE(richEdit);
    wchar_t loaded[MAX_PATH] = {};
    GetModuleFileNameW(richEdit.Get(), loaded, MAX_PATH);
    EXPECT_EQ(CompareNoCase(loaded, JoinPath(system, L"riched20.dll").c_str()), 0) << Narrow(loaded);

    // A module beside the program is found by name, but never loaded as a
    // system library.
    const std::wstring planted = PathBesideModule(L"qexplanted.dll");
    ASSERT_TRUE(CopyFileW(GetModulePath().c_str(), planted.c_str(), FALSE));
    UniqueModule byName(LoadLibraryW(L"qexplanted.dll"));
    EXPECT_TRUE(byName);
    byName.Reset();
    EXPECT_EQ(LoadSystemLibrary(L"qexplanted.dll"), nullptr);
    EXPECT_TRUE(RemoveFile(planted));
}

// After hardening, a module in the current folder is not found by name.
TEST(SystemLibraries, CurrentFolderLeavesTheSearchOrder) {
    ScratchFolder scratch;
    ASSERT_TRUE(CopyFileW(GetModulePath().c_str(), (scratch / L"qexplanted.dll").c_str(), FALSE));
    std::wstring saved;
    ASSERT_TRUE(GetCurrentFolder(saved));
    ASSERT_TRUE(SetCurrentFolder(scratch.Path()));
    UniqueModule before(LoadLibraryW(L"qexplanted.dll"));
    const bool foundBefore = static_cast<bool>(before);
    before.Reset();
    HardenDllSearch();
    UniqueModule after(LoadLibraryW(L"qexplanted.dll"));
    const bool foundAfter = static_cast<bool>(after);
    after.Reset();
    EXPECT_TRUE(SetCurrentFolder(saved));
    ASSERT_TRUE(foundBefore) << "the planted module is not found even before";
    if (foundAfter && GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine keeps the current folder in the search order after SetDllDirectoryW(L\"\")";
    }
    EXPECT_FALSE(foundAfter);
}

namespace {

// Tells Wine to take a library of these names (without ".dll") from the
// program's folder, or any other place it searches, before its own, while
// it lives.
class PreferPlantedLibraries {
public:
    explicit PreferPlantedLibraries(std::vector<std::wstring> names) : names_(std::move(names)) {
        RegKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, OVERRIDES_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Out(), nullptr);
        const wchar_t order[] = L"native,builtin";
        for (const std::wstring& name : names_) {
            set_ = RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                                  sizeof(order)) == ERROR_SUCCESS;
        }
    }
    ~PreferPlantedLibraries() {
        for (const std::wstring& name : names_) RegDeleteKeyValueW(HKEY_CURRENT_USER, OVERRIDES_KEY, name.c_str());
    }
    PreferPlantedLibraries(const PreferPlantedLibraries&) = delete;
    PreferPlantedLibraries& operator=(const PreferPlantedLibraries&) = delete;
    bool Set() const { return set_; }

private:
    static constexpr const wchar_t* OVERRIDES_KEY = L"Software\\Wine\\DllOverrides";
    std::vector<std::wstring> names_;
    bool set_ = false;
};

}  // namespace

// Copies of a stand-in that leaves a marker when it is loaded lie beside the
// program under the names of libraries that the system loads for it: the
// visual styles library, which windows load by name, and the script library
// that the rich-edit module imports. Not one may be loaded.
TEST(SystemLibraries, NothingPlantedBesideTheProgramIsLoaded) {
    ScratchFolder scratch;
    const std::wstring program = scratch / L"uninstall.exe";
    ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), program.c_str(), FALSE));
    const std::vector<std::wstring> planted = {L"uxtheme", L"usp10"};
    for (const std::wstring& name : planted) {
        ASSERT_TRUE(CopyFileW((BinDir() + L"\\plantmarker.dll").c_str(), (scratch / (name + L".dll")).c_str(), FALSE));
    }
    PreferPlantedLibraries prefer(planted);
    ASSERT_TRUE(prefer.Set());

    // Start-up takes every step that loads a library: COM, the rich-edit
    // module, the first window classes.
    EXPECT_EQ(RunAndWait(Quoted(program) + L" -noexplorer", 60000, scratch.Path()), 0u);

    for (const std::wstring& name : planted) EXPECT_FALSE(FileExists(scratch / (name + L".dll.loaded"))) << Narrow(name);
}
