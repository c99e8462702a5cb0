// Desktop, Start-menu and program-group shortcuts, written to the prefix's
// real shell folders and read back through the shell's link object.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "assocstate.h"
#include "lang/text.h"
#include "removal.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/shortcuts.h"
#include "support.h"
#include "sys/access.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/paths.h"
#include "sys/version.h"

namespace {

// The shell link object is created with CoCreateInstance, so COM is started once as a
// single-threaded apartment for the whole test run and stopped after it.
class ComEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
};
// Registered during static initialisation; gtest takes ownership of the environment.
testing::Environment* const comEnvironment = testing::AddGlobalTestEnvironment(new ComEnvironment);

// This icon lies outside the installation folder. The tests expect it only in the user's own
// links.
const wchar_t THEME_ICON[] = L"C:\\Themes\\zelvox.ico";
const wchar_t LANGUAGE_FILE[] = L"uninstall.lng";
// The translated what's-new file name from the "translated" language case. CleanUp deletes it,
// because that test writes it as a link target.
const wchar_t TRANSLATED_DOCUMENT[] = L"Neu.txt";

// The program's own English text, read past the text lookup so that a
// language file loaded later still counts.
std::wstring OwnText(UINT id) {
    // With a buffer size of 0, LoadStringW hands back a read-only pointer to the resource text and
    // its length. The text has no terminating null, so the string is built from the length. A
    // missing resource gives length 0 and an empty string.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 ? std::wstring(text, length) : std::wstring();
}

std::wstring Folder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    // CSIDL_FLAG_CREATE creates the folder if it is missing. If the call fails, a test failure is
    // recorded and an empty path comes back.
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

// A file that does not exist gives nullopt with no failure, so callers can treat absence as "no
// link". A file that exists but will not load as a shortcut gives nullopt and a failure.
std::optional<Link> ReadLink(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.OutVoid())) || FAILED(file->Load(path.c_str(), STGM_READ))) {
        ADD_FAILURE() << "not a shortcut: " << Narrow(path);
        return std::nullopt;
    }
    // The buffer is sized for the longer description and arguments fields; the path fields are
    // read with MAX_PATH, which fits inside it.
    wchar_t text[INFOTIPSIZE];
    Link result;
    int iconIndex = 0;
    // SLGP_RAWPATH returns the path as stored, without expanding environment variables. GetPath
    // returns S_FALSE when there is no path, hence the comparison with S_OK.
    if (link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK) result.target = text;
    if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) result.workingFolder = text;
    if (SUCCEEDED(link->GetDescription(text, INFOTIPSIZE))) result.description = text;
    if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH, &iconIndex))) result.icon = text;
    if (SUCCEEDED(link->GetArguments(text, INFOTIPSIZE))) result.arguments = text;
    // Every link the tests read is expected to use icon index 0.
    EXPECT_EQ(iconIndex, 0);
    return result;
}

// A shortcut of another making, as a user or an older version would leave it.
void WriteForeignLink(const std::wstring& path) {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    ASSERT_TRUE(
        SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())));
    ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.OutVoid())));
    link->SetPath(L"C:\\windows\\notepad.exe");
    link->SetDescription(L"old");
    // The target and description differ from the program's, so a test can tell whether the link
    // was rewritten.
    ASSERT_TRUE(SUCCEEDED(file->Save(path.c_str(), TRUE)));
}

// Only the three shortcut options are set. A default SetupOptions, with all of them off, acts as
// removal in these tests.
SetupOptions Links(bool desktop, bool startMenu, bool programs) {
    SetupOptions options;
    options.desktop = desktop;
    options.startMenu = startMenu;
    options.programs = programs;
    return options;
}

class ShortcutsTest : public testing::Test {
protected:
    // The folders are resolved first because CleanUp needs them. groups[0] is the user's own
    // program group and groups[1] the one every user sees.
    void SetUp() override {
        userDesktop = Folder(CSIDL_DESKTOPDIRECTORY);
        commonDesktop = Folder(CSIDL_COMMON_DESKTOPDIRECTORY);
        startMenu = Folder(CSIDL_COMMON_STARTMENU);
        userStartMenu = Folder(CSIDL_STARTMENU);
        groups[0] = Folder(CSIDL_PROGRAMS) + L"\\Zelvox";
        groups[1] = Folder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox";
        description = OwnText(IDS_ZELVOXDESC);
        helpLink = OwnText(IDS_ZELVOXHELP) + L".lnk";
        manualLink = OwnText(IDS_QEXHELP) + L".lnk";
        whatsNewLink = OwnText(IDS_WHATSNEW) + L".lnk";
        whatsNewFile = OwnText(IDS_WHATSNEWNAME);
        // Empty texts would give link names of just ".lnk", so the test stops here.
        ASSERT_FALSE(description.empty());
        ASSERT_FALSE(whatsNewFile.empty());
        CleanUp();
        // The targets are written after cleaning, because ExpectGroup expects a group item only
        // for a target that exists.
        for (const wchar_t* name : {L"Zelvox.exe", L"Zelvox.chm", L"Qex.txt"}) PutTarget(name);
        PutTarget(whatsNewFile);
    }

    void TearDown() override { CleanUp(); }

    void CleanUp() {
        for (const std::wstring& folder : {userDesktop, commonDesktop, startMenu, userStartMenu}) {
            DeleteFileW((folder + L"\\Zelvox.lnk").c_str());
        }
        for (const std::wstring& group : groups) {
            // A group left behind as a folder link is removed as a link before DeleteFolderTree is
            // called on that path.
            if (IsFolderLink(group)) RemoveFolderLink(group);
            DeleteFolderTree(group);
        }
        for (const std::wstring& name :
             {std::wstring(L"Zelvox.exe"), std::wstring(L"Zelvox.chm"), std::wstring(L"Qex.txt"), whatsNewFile,
              std::wstring(LANGUAGE_FILE), std::wstring(TRANSLATED_DOCUMENT)}) {
            DeleteFileW(PathBesideModule(name).c_str());
        }
        ResetWindowsVersionForTesting();
    }

    // A one-byte file beside the test program, used as a shortcut target.
    static void PutTarget(const std::wstring& name) { ASSERT_TRUE(WriteBytes(PathBesideModule(name), "x")); }

    // A link of the user's own starts in the user's Desktop (the desktop
    // link in none) and carries the user's icon; one that every user sees
    // has neither.
    void ExpectArchiverLink(const std::wstring& path, const std::wstring& workingFolder, const std::wstring& icon) {
        // Every program link points to the program beside the test executable, with no arguments
        // and the program's own description.
        std::optional<Link> link = ReadLink(path);
        ASSERT_TRUE(link) << Narrow(path);
        EXPECT_EQ(link->target, PathBesideModule(L"Zelvox.exe"));
        EXPECT_EQ(link->workingFolder, workingFolder);
        EXPECT_EQ(link->description, description);
        EXPECT_EQ(link->icon, icon);
        EXPECT_EQ(link->arguments, L"");
    }

    void ExpectGroup(const std::wstring& group, bool withManual, const wchar_t* userFolder = nullptr) {
        SCOPED_TRACE(Narrow(group));
        // The set comparison fails on any extra or missing name. A user folder may stay because
        // refilling empties a group of files only.
        std::set<std::wstring> expected = {L"Zelvox.lnk", helpLink, whatsNewLink};
        if (withManual) expected.insert(manualLink);
        if (userFolder != nullptr) expected.insert(userFolder);
        EXPECT_EQ(FilesIn(group), expected);

        // Only the user's own group starts in the user's Desktop and carries THEME_ICON. Document
        // links never carry an icon.
        const bool own = group == groups[0];
        const std::wstring workingFolder = own ? userDesktop : L"";
        ExpectArchiverLink(group + L"\\Zelvox.lnk", workingFolder, own ? THEME_ICON : L"");
        const std::pair<std::wstring, std::wstring> documents[] = {
            {helpLink, L"Zelvox.chm"}, {manualLink, L"Qex.txt"}, {whatsNewLink, whatsNewFile}};
        for (const auto& [linkName, targetName] : documents) {
            std::optional<Link> link = ReadLink(group + L"\\" + linkName);
            // A missing document link is skipped here; the set comparison above has already
            // reported it if it was expected.
            if (!link) continue;
            EXPECT_EQ(link->target, PathBesideModule(targetName));
            EXPECT_EQ(link->workingFolder, workingFolder);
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
        // A stale link; the group-refill test expects it to be gone after the update.
        ASSERT_TRUE(WriteBytes(group + L"\\Old.lnk", "x"));
    }

    std::wstring userDesktop, commonDesktop, startMenu, userStartMenu;
    // Index 0 is the user's program group and index 1 the common one, both under the program's
    // name.
    std::wstring groups[2];
    std::wstring description, helpLink, manualLink, whatsNewLink, whatsNewFile;
};

class ShortcutsDesktopTest : public ShortcutsTest, public testing::WithParamInterface<bool> {};

// With true, a foreign link sits on the user's Desktop beforehand and the update rewrites it in
// place. With false, the link goes to the common Desktop without the icon. Either way only one
// Desktop holds a link, and switching the desktop option off removes it.
TEST_P(ShortcutsDesktopTest, PersonalLinkIsKeptElseCommonDesktop) {
    const bool personal = GetParam();
    const std::wstring chosen = (personal ? userDesktop : commonDesktop) + L"\\Zelvox.lnk";
    const std::wstring other = (personal ? commonDesktop : userDesktop) + L"\\Zelvox.lnk";
    if (personal) WriteForeignLink(chosen);

    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(true, false, false), THEME_ICON)));
    // The Desktop link has no working folder even when it is the user's own.
    ExpectArchiverLink(chosen, L"", personal ? THEME_ICON : L"");
    EXPECT_FALSE(Exists(other));

    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, false, false), THEME_ICON)));
    EXPECT_FALSE(Exists(chosen));
    EXPECT_FALSE(Exists(other));
}

INSTANTIATE_TEST_SUITE_P(PersonalLinkFirst, ShortcutsDesktopTest, testing::Bool());

TEST_F(ShortcutsTest, StartMenuLinkInTheCommonStartMenu) {
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, true, false), THEME_ICON)));
    // The Start-menu link goes to the common Start menu, with no working folder and no icon.
    ExpectArchiverLink(startMenu + L"\\Zelvox.lnk", L"", L"");
    EXPECT_FALSE(Exists(userStartMenu + L"\\Zelvox.lnk"));

    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, false, false), THEME_ICON)));
    EXPECT_FALSE(Exists(startMenu + L"\\Zelvox.lnk"));
}

// An earlier version's common links started in the setup user's Desktop
// and carried that user's icon: setup rewrites both away.
TEST_F(ShortcutsTest, EarlierCommonLinksLoseTheSetupUsersFolderAndIcon) {
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, true, true), THEME_ICON)));
    for (const std::wstring& path : {startMenu + L"\\Zelvox.lnk", groups[1] + L"\\Zelvox.lnk"}) {
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> file;
        ASSERT_TRUE(SUCCEEDED(
            CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())));
        ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.OutVoid())));
        // The link is opened for writing so the earlier version's values can be put back into it.
        ASSERT_TRUE(SUCCEEDED(file->Load(path.c_str(), STGM_READWRITE)));
        link->SetWorkingDirectory(userDesktop.c_str());
        link->SetIconLocation(THEME_ICON, 0);
        ASSERT_TRUE(SUCCEEDED(file->Save(path.c_str(), TRUE)));
    }
    // The second update must rewrite both links, not keep them because they already exist.
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, true, true), THEME_ICON)));
    ExpectArchiverLink(startMenu + L"\\Zelvox.lnk", L"", L"");
    ExpectGroup(groups[1], true);
}

// Run as SYSTEM, setup makes no link in its own profile, where nobody would
// see it, and takes away one left there; the common ones are made as ever.
TEST_F(ShortcutsTest, WithoutPersonalLinksOnlyTheCommonOnesAreMade) {
    // The test cannot run as SYSTEM, so PersonalLinks::None stands for that mode of running.
    ASSERT_FALSE(RunsAsSystem()) << "the tests run as an ordinary administrator";
    WriteForeignLink(userDesktop + L"\\Zelvox.lnk");
    // The user's group already holds a foreign link; the whole group is expected to be removed.
    ASSERT_TRUE(CreateDirectoryW(groups[0].c_str(), nullptr));
    WriteForeignLink(groups[0] + L"\\Zelvox.lnk");

    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(true, true, true), THEME_ICON, PersonalLinks::None)));
    EXPECT_FALSE(Exists(userDesktop + L"\\Zelvox.lnk"));
    EXPECT_FALSE(Exists(groups[0]));
    ExpectArchiverLink(commonDesktop + L"\\Zelvox.lnk", L"", L"");
    ExpectArchiverLink(startMenu + L"\\Zelvox.lnk", L"", L"");
    ExpectGroup(groups[1], true);

    // Removal in the same mode also takes the common links and the common group.
    EXPECT_TRUE(Succeeded(UpdateShortcuts(SetupOptions(), L"", PersonalLinks::None)));
    for (const std::wstring& folder : {commonDesktop, startMenu}) EXPECT_FALSE(Exists(folder + L"\\Zelvox.lnk"));
    EXPECT_FALSE(Exists(groups[1]));
}

// The user's icon, wherever it lies, in the user's own links; in the links
// that every user sees only where it lies in the installation folder.
struct IconCase {
    const char* label;
    std::wstring icon;
    bool forEveryone;
};

// Gives each case its label in the test output instead of a byte dump.
void PrintTo(const IconCase& c, std::ostream* os) { *os << c.label; }

class ShortcutsIconTest : public ShortcutsTest, public testing::WithParamInterface<IconCase> {};

TEST_P(ShortcutsIconTest, OnlyTheUsersOwnLinksCarryTheUsersIcon) {
    const IconCase& c = GetParam();
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(true, true, true), c.icon)));
    // The common links carry the icon only when it lies in the installation folder.
    const std::wstring common = c.forEveryone ? c.icon : L"";
    for (const std::wstring& path :
         {commonDesktop + L"\\Zelvox.lnk", startMenu + L"\\Zelvox.lnk", groups[1] + L"\\Zelvox.lnk"}) {
        ExpectArchiverLink(path, L"", common);
    }
    // The user's own group link carries the user's icon in every case and starts in the user's
    // Desktop.
    ExpectArchiverLink(groups[0] + L"\\Zelvox.lnk", userDesktop, c.icon);
}

// In the third case the path begins with the installation folder's path, but ".." leads out of it,
// and the icon is expected to count as lying outside.
INSTANTIATE_TEST_SUITE_P(Icons, ShortcutsIconTest,
                         testing::Values(IconCase{"planted where every user may write",
                                                  L"C:\\users\\Public\\Documents\\planted.ico", false},
                                         IconCase{"on a server", L"\\\\server\\share\\planted.ico", false},
                                         IconCase{"below the installation folder's name, out of it",
                                                  PathBesideModule(L"..\\Other\\theme.ico"), false},
                                         IconCase{"in the installation folder", PathBesideModule(L"theme.ico"), true}));

class ShortcutsGroupTest : public ShortcutsTest, public testing::WithParamInterface<bool> {};

TEST_P(ShortcutsGroupTest, BothGroupsGetTheItemsWhoseTargetsExist) {
    const bool manualPresent = GetParam();
    if (!manualPresent) {
        // Without the manual's target, neither group may get a manual link.
        ASSERT_TRUE(DeleteFileW(PathBesideModule(L"Qex.txt").c_str()));
    }
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, false, true), THEME_ICON)));
    for (const std::wstring& group : groups) ExpectGroup(group, manualPresent);
}

INSTANTIATE_TEST_SUITE_P(ManualPresent, ShortcutsGroupTest, testing::Bool());

// A user's files are removed and stale links replaced, but the folder Mine and its file remain.
// That is why ExpectGroup is given Mine as an extra name.
TEST_F(ShortcutsTest, GroupIsEmptiedOfFilesButNotOfFoldersBeforeRefilling) {
    for (const std::wstring& group : groups) FillGroup(group);
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, false, true), THEME_ICON)));
    for (const std::wstring& group : groups) {
        ExpectGroup(group, true, L"Mine");
        EXPECT_TRUE(Exists(group + L"\\Mine\\keep.txt"));
    }
}

// Switching the programs option off removes both groups, including folders and files the user put
// there.
TEST_F(ShortcutsTest, ProgramsOffDeletesBothGroupsWithEverythingInThem) {
    for (const std::wstring& group : groups) FillGroup(group);
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, false, false), THEME_ICON)));
    for (const std::wstring& group : groups) EXPECT_FALSE(Exists(group)) << Narrow(group);
}

TEST_F(ShortcutsTest, GroupThatIsAReparsePointIsLeftAlone) {
    ScratchFolder elsewhere;
    ASSERT_TRUE(WriteBytes(elsewhere / L"precious.txt", "x"));
    // The test is skipped where no folder link can be made.
    if (!MakeFolderLink(groups[0], elsewhere.Path())) GTEST_SKIP() << "no way to make a folder link here";
    // Locals are destroyed in reverse order, so this runs before elsewhere's destructor: the link
    // goes before the folder it points at.
    struct LinkRemover {
        std::wstring link;
        ~LinkRemover() { EXPECT_TRUE(RemoveFolderLink(link)); }
    } beforeItsTarget{groups[0]};

    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, false, true), THEME_ICON)));
    // Nothing may be written into, or removed from, the folder the link points at.
    EXPECT_EQ(FilesIn(elsewhere.Path()), std::set<std::wstring>{L"precious.txt"});
    ExpectGroup(groups[1], true);

    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, false, false), THEME_ICON)));
    EXPECT_EQ(FilesIn(elsewhere.Path()), std::set<std::wstring>{L"precious.txt"});
    // The link itself stays and is not replaced by a real group. The common group is still written
    // and removed as usual.
    EXPECT_TRUE(IsFolderLink(groups[0]));
    EXPECT_FALSE(Exists(groups[1]));
}

// The folders that hold the links and the group, made links to another
// folder with entries of the same names: those entries are not the
// removal's. The same removal takes what lies in the real folders beside.
TEST_F(ShortcutsTest, AFolderThatIsALinkElsewhereKeepsWhatLiesThereAndGetsNoLink) {
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(true, true, true), THEME_ICON)));
    // The user's Programs folder holds groups[0], so linking it away also redirects that group.
    const std::wstring programs = Folder(CSIDL_PROGRAMS);
    for (const std::wstring& folder : {commonDesktop, startMenu, programs}) {
        SCOPED_TRACE(Narrow(folder));
        ScratchFolder elsewhere;
        ASSERT_TRUE(WriteBytes(elsewhere / L"Zelvox.lnk", "someone else's"));
        ASSERT_TRUE(CreateDirectoryW((elsewhere / L"Zelvox").c_str(), nullptr));
        ASSERT_TRUE(WriteBytes(elsewhere / L"Zelvox\\precious.txt", "x"));
        // The real folder is moved aside by a host tool, the test waits until the old path is
        // gone, and then a folder link to the scratch folder takes its place.
        const std::wstring aside = folder + L".real";
        ASSERT_TRUE(StartHostTool("/bin/mv", {folder, aside}));
        ASSERT_TRUE(WaitUntilGone(folder, 10000));
        ASSERT_TRUE(MakeFolderLink(folder, elsewhere.Path()));

        // Neither removing nor writing links reaches through it: the
        // place gets no link, and that is no failure.
        EXPECT_TRUE(Succeeded(UpdateShortcuts(SetupOptions(), L"")));
        EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(true, true, true), THEME_ICON)));
        // The real folder is put back before the checks, so the next pass and the final removal
        // see real folders again.
        EXPECT_TRUE(RemoveFolderLink(folder));
        ASSERT_TRUE(StartHostTool("/bin/mv", {aside, folder}));
        ASSERT_TRUE(WaitUntilGone(aside, 10000));

        EXPECT_EQ(ReadBytes(elsewhere / L"Zelvox.lnk"), "someone else's");
        EXPECT_TRUE(Exists(elsewhere / L"Zelvox\\precious.txt"));
        EXPECT_EQ(FilesIn(elsewhere / L"Zelvox"), std::set<std::wstring>{L"precious.txt"});
        // The links are rewritten into the restored folder, so the next pass and the final removal
        // have something to act on.
        EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(true, true, true), THEME_ICON)));
    }
    // Every real folder: its links and group go.
    EXPECT_TRUE(Succeeded(UpdateShortcuts(SetupOptions(), L"")));
    for (const std::wstring& folder : {commonDesktop, startMenu}) EXPECT_FALSE(Exists(folder + L"\\Zelvox.lnk"));
    for (const std::wstring& group : groups) EXPECT_FALSE(Exists(group)) << Narrow(group);
}

TEST_F(ShortcutsTest, RemovalOptionsDeleteEveryShortcut) {
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(true, true, true), THEME_ICON)));
    ASSERT_TRUE(Exists(commonDesktop + L"\\Zelvox.lnk"));

    EXPECT_TRUE(Succeeded(UpdateShortcuts(SetupOptions(), L"")));
    for (const std::wstring& folder : {userDesktop, commonDesktop, startMenu}) {
        EXPECT_FALSE(Exists(folder + L"\\Zelvox.lnk")) << Narrow(folder);
    }
    for (const std::wstring& group : groups) EXPECT_FALSE(Exists(group)) << Narrow(group);
}

// The deleted Start-menu link and the user's file show whether a withheld update writes or removes
// anything.
TEST_F(ShortcutsTest, WithheldIntegrationTouchesNothing) {
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(true, true, true), THEME_ICON)));
    ASSERT_TRUE(DeleteFileW((startMenu + L"\\Zelvox.lnk").c_str()));
    ASSERT_TRUE(WriteBytes(groups[0] + L"\\notes.txt", "x"));
    assoc::SettingsFileBesideProgram withheld("Global\\Integration=0\r\n");
    ASSERT_TRUE(withheld.Ok());
    // The settings are read again here, so that IsIntegrationEnabled reflects the file just
    // written.
    LoadSettingsFile();
    ASSERT_FALSE(IsIntegrationEnabled());

    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(true, true, true), THEME_ICON)));
    EXPECT_FALSE(Exists(startMenu + L"\\Zelvox.lnk"));
    EXPECT_TRUE(Exists(groups[0] + L"\\notes.txt"));

    // Even a removal leaves the existing links and groups in place.
    EXPECT_TRUE(Succeeded(UpdateShortcuts(SetupOptions(), L"")));
    EXPECT_TRUE(Exists(commonDesktop + L"\\Zelvox.lnk"));
    for (const std::wstring& group : groups) EXPECT_TRUE(Exists(group + L"\\Zelvox.lnk")) << Narrow(group);
}

// Runs on a Windows XP prefix only (the winxp64 variant of this program).
TEST_F(ShortcutsTest, PreVistaStartMenuLinkInThePersonalStartMenu) {
    // On this older version the Start-menu link goes to the user's own Start menu, with the user's
    // Desktop as its working folder and the user's icon.
    if (WindowsVersion() >= 0x0600) GTEST_SKIP() << "needs a Windows before 6.0";
    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, true, false), THEME_ICON)));
    ExpectArchiverLink(userStartMenu + L"\\Zelvox.lnk", userDesktop, THEME_ICON);
    EXPECT_FALSE(Exists(startMenu + L"\\Zelvox.lnk"));

    EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, false, false), THEME_ICON)));
    EXPECT_FALSE(Exists(userStartMenu + L"\\Zelvox.lnk"));
}

// Texts 5102 to 5105 of a language file, and the names the group gets from
// them; null where the program's own English text must stand in.
struct LanguageCase {
    const char* label;
    const wchar_t* texts[4];
    const wchar_t* expected[4];
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.label; }

class ShortcutsLanguageTest : public ShortcutsTest, public testing::WithParamInterface<LanguageCase> {
protected:
    // Builds UTF-16 text behind a byte-order mark: a header, then one line per text id with the
    // text in quotes. Backslashes are doubled, so a path such as ..\\..\\x reaches the file with
    // its separators escaped.
    void WriteLanguageFile() {
        const wchar_t* const keys[4] = {L"IDS_ZELVOXHELP", L"IDS_QEXHELP", L"IDS_WHATSNEW", L"IDS_WHATSNEWNAME"};
        std::wstring text = L"Test language\r\n***messages***\r\n:STRINGS\r\n";
        for (int i = 0; i < 4; ++i) {
            text += std::wstring(keys[i]) + L" \"";
            for (const wchar_t* c = GetParam().texts[i]; *c != L'\0'; ++c) {
                text += *c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, *c);
            }
            text += L"\"\r\n";
        }
        ASSERT_TRUE(WriteBytes(
            PathBesideModule(LANGUAGE_FILE),
            "\xFF\xFE" + std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t))));
    }

    // Everything in the folders a name with ".." could reach from a group.
    std::set<std::wstring> Surroundings() {
        std::set<std::wstring> names;
        for (const std::wstring& group : groups) {
            for (std::wstring folder = group; folder.size() > 3;) {
                folder.resize(folder.find_last_of(L'\\'));
                for (const std::wstring& name : FilesIn(folder)) names.insert(folder + L"\\" + name);
            }
        }
        return names;
    }
};

TEST_P(ShortcutsLanguageTest, TranslatedNamesAreUsedOnlyWhenTheyArePlainNames) {
    const LanguageCase& c = GetParam();
    // The link names lose their 4-character ".lnk" suffix; the what's-new entry is a file name and
    // stays whole.
    const std::wstring own[4] = {helpLink.substr(0, helpLink.size() - 4), manualLink.substr(0, manualLink.size() - 4),
                                 whatsNewLink.substr(0, whatsNewLink.size() - 4), whatsNewFile};
    std::wstring names[4];
    // A null expected entry means the program's own English name must be used.
    for (int i = 0; i < 4; ++i) names[i] = c.expected[i] != nullptr ? c.expected[i] : own[i];
    // The what's-new link is made only to an existing target, so the expected file is written
    // first.
    PutTarget(names[3]);
    WriteLanguageFile();
    // The surroundings are recorded before the update, so that a link written outside the groups
    // shows up as a difference.
    const std::set<std::wstring> before = Surroundings();

    // The texts are read once per process: the language file is loaded in a
    // child process of this test.
    EXPECT_EXIT(
        {
            LoadLanguageFile(LANGUAGE_FILE);
            EXPECT_TRUE(Succeeded(UpdateShortcuts(Links(false, false, true), L"")));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");

    for (const std::wstring& group : groups) {
        SCOPED_TRACE(Narrow(group));
        EXPECT_EQ(FilesIn(group),
                  (std::set<std::wstring>{L"Zelvox.lnk", names[0] + L".lnk", names[1] + L".lnk", names[2] + L".lnk"}));
        std::optional<Link> whatsNew = ReadLink(group + L"\\" + names[2] + L".lnk");
        // The link must point to the what's-new file under its expected name, translated or
        // English.
        EXPECT_EQ(whatsNew ? whatsNew->target : L"no link", PathBesideModule(names[3]));
    }
    std::set<std::wstring> after = Surroundings();
    // The groups did not exist before the update, so they are dropped from the comparison.
    for (const std::wstring& group : groups) after.erase(group);
    EXPECT_EQ(after, before) << "a link was written outside the groups";
}

// Translated plain names are used as they stand. Texts that name paths, drives, dots or separators
// all fall back to the English names.
INSTANTIATE_TEST_SUITE_P(Texts, ShortcutsLanguageTest,
                         testing::Values(LanguageCase{"translated",
                                                      {L"Hilfe", L"Handbuch", L"Neuigkeiten", TRANSLATED_DOCUMENT},
                                                      {L"Hilfe", L"Handbuch", L"Neuigkeiten", TRANSLATED_DOCUMENT}},
                                         LanguageCase{"paths",
                                                      {L"..\\..\\Escaped Help", L"C:Escaped Manual", L".. ",
                                                       L"..\\..\\Windows\\win.ini"},
                                                      {nullptr, nullptr, nullptr, nullptr}},
                                         LanguageCase{"dots and separators",
                                                      {L"Sub/Help", L"Manual:stream", L"..", L"."},
                                                      {nullptr, nullptr, nullptr, nullptr}}));

struct NameCase {
    const wchar_t* name;
    bool plain;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << Narrow(c.name) << '"'; }

class PlainNameTest : public testing::TestWithParam<NameCase> {};

// Each name must be accepted or rejected exactly as the table says.
TEST_P(PlainNameTest, OnlyNamesThatStayInTheirFolder) { EXPECT_EQ(IsPlainName(GetParam().name), GetParam().plain); }

// Accepted names include a leading dot and an inner double dot. Rejected names include the empty
// name, names made only of dots and spaces, names with either slash, drive or stream colons, and a
// server path.
INSTANTIATE_TEST_SUITE_P(Names, PlainNameTest,
                         testing::Values(NameCase{L"What's New", true}, NameCase{L"WhatsNew.txt", true},
                                         NameCase{L".hidden", true}, NameCase{L"a..b", true}, NameCase{L"", false},
                                         NameCase{L".", false}, NameCase{L"..", false}, NameCase{L".. ", false},
                                         NameCase{L" . .", false}, NameCase{L"..\\Evil", false},
                                         NameCase{L"sub/name", false}, NameCase{L"C:name", false},
                                         NameCase{L"name:stream", false}, NameCase{L"\\\\server\\share", false}));

}  // namespace
