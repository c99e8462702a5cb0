// Desktop, Start-menu and program-group shortcuts, written to the prefix's
// real shell folders and read back through the shell's link object.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <optional>
#include <set>
#include <string>

#include "lang/text.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/shortcuts.h"
#include "support.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/paths.h"
#include "sys/version.h"

namespace {

class ComEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
};
testing::Environment* const comEnvironment = testing::AddGlobalTestEnvironment(new ComEnvironment);

const wchar_t THEME_ICON[] = L"C:\\Themes\\zelvox.ico";

std::wstring Folder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return path;
}

struct Link {
    std::wstring target;
    std::wstring workingFolder;
    std::wstring description;
    std::wstring icon;
    std::wstring arguments;
};

std::optional<Link> ReadLink(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.OutVoid())) ||
        FAILED(file->Load(path.c_str(), STGM_READ))) {
        ADD_FAILURE() << "not a shortcut: " << Narrow(path);
        return std::nullopt;
    }
    wchar_t text[INFOTIPSIZE];
    Link result;
    int iconIndex = 0;
    if (link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK) result.target = text;
    if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) result.workingFolder = text;
    if (SUCCEEDED(link->GetDescription(text, INFOTIPSIZE))) result.description = text;
    if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &iconIndex))) result.icon = text;
    if (SUCCEEDED(link->GetArguments(text, INFOTIPSIZE))) result.arguments = text;
    EXPECT_EQ(iconIndex, 0);
    return result;
}

// A shortcut of another making, as a user or an older version would leave it.
void WriteForeignLink(const std::wstring& path) {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    ASSERT_TRUE(SUCCEEDED(
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())));
    ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.OutVoid())));
    link->SetPath(L"C:\\windows\\notepad.exe");
    link->SetDescription(L"old");
    ASSERT_TRUE(SUCCEEDED(file->Save(path.c_str(), TRUE)));
}

std::set<std::wstring> FilesIn(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(data.cFileName);
    } while (FindNextFileW(find.Get(), &data));
    return names;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolderLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Wine 8 cannot make a Windows folder link (CreateSymbolicLinkW only claims
// to, FSCTL_SET_REPARSE_POINT is refused) but reports a symbolic link of the
// host as a reparse point; so the tests make and remove such a link with the
// host's own tools. Wine's RemoveDirectoryW on it would delete the target.
std::wstring HostPath(const std::wstring& path) {
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = unixFileName != nullptr ? unixFileName(path.c_str()) : nullptr;
    if (name == nullptr) return L"";
    wchar_t wide[MAX_PATH * 4] = {};
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, MAX_PATH * 4 - 1);
    HeapFree(GetProcessHeap(), 0, name);
    return wide;
}

// A host program started from Wine cannot be waited for: the caller polls
// for its effect instead.
bool RunHostTool(std::wstring commandLine, bool (*done)(const std::wstring&), const std::wstring& path) {
    commandLine.insert(0, L"Z:\\bin\\");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    UniqueHandle process(info.hProcess), thread(info.hThread);
    for (int i = 0; i < 200 && !done(path); ++i) Sleep(50);
    return done(path);
}

bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    const std::wstring hostLink = HostPath(link), hostTarget = HostPath(target);
    if (hostLink.empty() || hostTarget.empty()) return false;
    // -n: never a link inside the target when the name is taken already.
    return RunHostTool(L"ln -sn \"" + hostTarget + L"\" \"" + hostLink + L"\"", IsFolderLink, link);
}

void RemoveFolderLink(const std::wstring& link) {
    const std::wstring hostLink = HostPath(link);
    auto gone = [](const std::wstring& path) { return !Exists(path); };
    ASSERT_FALSE(hostLink.empty());
    EXPECT_TRUE(RunHostTool(L"rm \"" + hostLink + L"\"", gone, link));
}

SetupOptions Links(bool desktop, bool startMenu, bool programs) {
    SetupOptions options;
    options.Desktop = desktop;
    options.StartMenu = startMenu;
    options.Programs = programs;
    return options;
}

class ShortcutsTest : public testing::Test {
protected:
    void SetUp() override {
        userDesktop = Folder(CSIDL_DESKTOPDIRECTORY);
        commonDesktop = Folder(CSIDL_COMMON_DESKTOPDIRECTORY);
        startMenu = Folder(CSIDL_COMMON_STARTMENU);
        userStartMenu = Folder(CSIDL_STARTMENU);
        groups[0] = Folder(CSIDL_PROGRAMS) + L"\\Zelvox";
        groups[1] = Folder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox";
        description = GetText(IDS_ZELVOXDESC);
        helpLink = std::wstring(GetText(IDS_ZELVOXHELP)) + L".lnk";
        manualLink = std::wstring(GetText(IDS_QEXHELP)) + L".lnk";
        whatsNewLink = std::wstring(GetText(IDS_WHATSNEW)) + L".lnk";
        whatsNewFile = GetText(IDS_WHATSNEWNAME);
        ASSERT_FALSE(description.empty());
        ASSERT_FALSE(whatsNewFile.empty());
        CleanUp();
        for (const wchar_t* name : {L"Zelvox.exe", L"Zelvox.chm", L"Qex.txt"}) PutTarget(name);
        PutTarget(whatsNewFile);
    }

    void TearDown() override { CleanUp(); }

    void CleanUp() {
        for (const std::wstring& folder : {userDesktop, commonDesktop, startMenu, userStartMenu}) {
            DeleteFileW((folder + L"\\Zelvox.lnk").c_str());
        }
        for (const std::wstring& group : groups) {
            if (IsFolderLink(group)) RemoveFolderLink(group);
            DeleteFolderTree(group);
        }
        for (const std::wstring& name : {std::wstring(L"Zelvox.exe"), std::wstring(L"Zelvox.chm"),
                                         std::wstring(L"Qex.txt"), whatsNewFile, std::wstring(L"Zelvox.ini")}) {
            DeleteFileW(PathBesideModule(name).c_str());
        }
        ResetWindowsVersionForTesting();
        ResetSettingsStoreForTesting();
    }

    static void PutTarget(const std::wstring& name) { ASSERT_TRUE(WriteBytes(PathBesideModule(name), "x")); }

    void ExpectArchiverLink(const std::wstring& path, const std::wstring& workingFolder) {
        std::optional<Link> link = ReadLink(path);
        ASSERT_TRUE(link) << Narrow(path);
        EXPECT_EQ(link->target, PathBesideModule(L"Zelvox.exe"));
        EXPECT_EQ(link->workingFolder, workingFolder);
        EXPECT_EQ(link->description, description);
        EXPECT_EQ(link->icon, THEME_ICON);
        EXPECT_EQ(link->arguments, L"");
    }

    void ExpectGroup(const std::wstring& group, bool withManual) {
        SCOPED_TRACE(Narrow(group));
        std::set<std::wstring> expected = {L"Zelvox.lnk", helpLink, whatsNewLink};
        if (withManual) expected.insert(manualLink);
        EXPECT_EQ(FilesIn(group), expected);

        ExpectArchiverLink(group + L"\\Zelvox.lnk", userDesktop);
        const std::pair<std::wstring, std::wstring> documents[] = {
            {helpLink, L"Zelvox.chm"}, {manualLink, L"Qex.txt"}, {whatsNewLink, whatsNewFile}};
        for (const auto& [linkName, targetName] : documents) {
            std::optional<Link> link = ReadLink(group + L"\\" + linkName);
            if (!link) continue;
            EXPECT_EQ(link->target, PathBesideModule(targetName));
            EXPECT_EQ(link->workingFolder, userDesktop);
            EXPECT_EQ(link->description, description);
            EXPECT_EQ(link->icon, L"");
            EXPECT_EQ(link->arguments, L"");
        }
    }

    // What a user puts into a group: a file, and a folder with a file.
    static void FillGroup(const std::wstring& group) {
        ASSERT_TRUE(CreateDirectoryW(group.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((group + L"\\Mine").c_str(), nullptr));
        ASSERT_TRUE(WriteBytes(group + L"\\Mine\\keep.txt", "x"));
        ASSERT_TRUE(WriteBytes(group + L"\\notes.txt", "x"));
        ASSERT_TRUE(WriteBytes(group + L"\\Old.lnk", "x"));
    }

    static void WithholdIntegration() {
        ASSERT_TRUE(WriteBytes(PathBesideModule(L"Zelvox.ini"), "Global\\Integration=0\r\n"));
        ResetSettingsStoreForTesting();
        LoadSettingsFile();
        ASSERT_FALSE(IsIntegrationEnabled());
    }

    std::wstring userDesktop, commonDesktop, startMenu, userStartMenu;
    std::wstring groups[2];
    std::wstring description, helpLink, manualLink, whatsNewLink, whatsNewFile;
};

class ShortcutsDesktopTest : public ShortcutsTest, public testing::WithParamInterface<bool> {};

TEST_P(ShortcutsDesktopTest, PersonalLinkIsKeptElseCommonDesktop) {
    const bool personal = GetParam();
    const std::wstring chosen = (personal ? userDesktop : commonDesktop) + L"\\Zelvox.lnk";
    const std::wstring other = (personal ? commonDesktop : userDesktop) + L"\\Zelvox.lnk";
    if (personal) WriteForeignLink(chosen);

    UpdateShortcuts(Links(true, false, false), THEME_ICON);
    ExpectArchiverLink(chosen, L"");
    EXPECT_FALSE(Exists(other));

    UpdateShortcuts(Links(false, false, false), THEME_ICON);
    EXPECT_FALSE(Exists(chosen));
    EXPECT_FALSE(Exists(other));
}

INSTANTIATE_TEST_SUITE_P(PersonalLinkFirst, ShortcutsDesktopTest, testing::Bool());

TEST_F(ShortcutsTest, StartMenuLinkInTheCommonStartMenu) {
    UpdateShortcuts(Links(false, true, false), THEME_ICON);
    ExpectArchiverLink(startMenu + L"\\Zelvox.lnk", userDesktop);
    EXPECT_FALSE(Exists(userStartMenu + L"\\Zelvox.lnk"));

    UpdateShortcuts(Links(false, false, false), THEME_ICON);
    EXPECT_FALSE(Exists(startMenu + L"\\Zelvox.lnk"));
}

class ShortcutsGroupTest : public ShortcutsTest, public testing::WithParamInterface<bool> {};

TEST_P(ShortcutsGroupTest, BothGroupsGetTheItemsWhoseTargetsExist) {
    const bool manualPresent = GetParam();
    if (!manualPresent) {
        ASSERT_TRUE(DeleteFileW(PathBesideModule(L"Qex.txt").c_str()));
    }
    UpdateShortcuts(Links(false, false, true), THEME_ICON);
    for (const std::wstring& group : groups) ExpectGroup(group, manualPresent);
}

INSTANTIATE_TEST_SUITE_P(ManualPresent, ShortcutsGroupTest, testing::Bool());

TEST_F(ShortcutsTest, GroupIsEmptiedOfFilesButNotOfFoldersBeforeRefilling) {
    for (const std::wstring& group : groups) FillGroup(group);
    UpdateShortcuts(Links(false, false, true), THEME_ICON);
    for (const std::wstring& group : groups) {
        ExpectGroup(group, true);
        EXPECT_TRUE(Exists(group + L"\\Mine\\keep.txt"));
    }
}

TEST_F(ShortcutsTest, ProgramsOffDeletesBothGroupsWithEverythingInThem) {
    for (const std::wstring& group : groups) FillGroup(group);
    UpdateShortcuts(Links(false, false, false), THEME_ICON);
    for (const std::wstring& group : groups) EXPECT_FALSE(Exists(group)) << Narrow(group);
}

TEST_F(ShortcutsTest, GroupThatIsAReparsePointIsLeftAlone) {
    ScratchFolder elsewhere;
    ASSERT_TRUE(WriteBytes(elsewhere / L"precious.txt", "x"));
    if (!MakeFolderLink(groups[0], elsewhere.Path())) GTEST_SKIP() << "no way to make a folder link here";
    // Goes before the folder it points to: a dangling link would read as nothing at all.
    struct LinkRemover {
        std::wstring link;
        ~LinkRemover() { RemoveFolderLink(link); }
    } linkRemover{groups[0]};

    UpdateShortcuts(Links(false, false, true), THEME_ICON);
    EXPECT_EQ(FilesIn(elsewhere.Path()), std::set<std::wstring>{L"precious.txt"});
    ExpectGroup(groups[1], true);

    UpdateShortcuts(Links(false, false, false), THEME_ICON);
    EXPECT_EQ(FilesIn(elsewhere.Path()), std::set<std::wstring>{L"precious.txt"});
    EXPECT_TRUE(IsFolderLink(groups[0]));
    EXPECT_FALSE(Exists(groups[1]));
}

TEST_F(ShortcutsTest, RemovalOptionsDeleteEveryShortcut) {
    UpdateShortcuts(Links(true, true, true), THEME_ICON);
    ASSERT_TRUE(Exists(commonDesktop + L"\\Zelvox.lnk"));

    UpdateShortcuts(SetupOptions(), L"");
    for (const std::wstring& folder : {userDesktop, commonDesktop, startMenu}) {
        EXPECT_FALSE(Exists(folder + L"\\Zelvox.lnk")) << Narrow(folder);
    }
    for (const std::wstring& group : groups) EXPECT_FALSE(Exists(group)) << Narrow(group);
}

TEST_F(ShortcutsTest, WithheldIntegrationTouchesNothing) {
    UpdateShortcuts(Links(true, true, true), THEME_ICON);
    ASSERT_TRUE(DeleteFileW((startMenu + L"\\Zelvox.lnk").c_str()));
    ASSERT_TRUE(WriteBytes(groups[0] + L"\\notes.txt", "x"));
    WithholdIntegration();

    UpdateShortcuts(Links(true, true, true), THEME_ICON);
    EXPECT_FALSE(Exists(startMenu + L"\\Zelvox.lnk"));
    EXPECT_TRUE(Exists(groups[0] + L"\\notes.txt"));

    UpdateShortcuts(SetupOptions(), L"");
    EXPECT_TRUE(Exists(commonDesktop + L"\\Zelvox.lnk"));
    for (const std::wstring& group : groups) EXPECT_TRUE(Exists(group + L"\\Zelvox.lnk")) << Narrow(group);
}

// Runs on a Windows XP prefix only (the winxp64 variant of this program).
TEST_F(ShortcutsTest, PreVistaStartMenuLinkInThePersonalStartMenu) {
    if (WindowsVersion() >= 0x0600) GTEST_SKIP() << "needs a Windows before 6.0";
    UpdateShortcuts(Links(false, true, false), THEME_ICON);
    ExpectArchiverLink(userStartMenu + L"\\Zelvox.lnk", userDesktop);
    EXPECT_FALSE(Exists(startMenu + L"\\Zelvox.lnk"));

    UpdateShortcuts(Links(false, false, false), THEME_ICON);
    EXPECT_FALSE(Exists(userStartMenu + L"\\Zelvox.lnk"));
}

struct NameCase {
    const wchar_t* name;
    bool plain;
};

class PlainNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(PlainNameTest, OnlyNamesThatStayInTheirFolder) { EXPECT_EQ(IsPlainName(GetParam().name), GetParam().plain); }

INSTANTIATE_TEST_SUITE_P(
    Names, PlainNameTest,
    testing::Values(NameCase{L"What's New", true}, NameCase{L"WhatsNew.txt", true}, NameCase{L".hidden", true},
                    NameCase{L"a..b", true}, NameCase{L"", false}, NameCase{L".", false}, NameCase{L"..", false},
                    NameCase{L".. ", false}, NameCase{L" . .", false}, NameCase{L"..\\Evil", false},
                    NameCase{L"sub/name", false}, NameCase{L"C:name", false}, NameCase{L"name:stream", false},
                    NameCase{L"\\\\server\\share", false}));

}  // namespace
