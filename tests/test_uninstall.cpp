#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "assocstate.h"
#include "removal.h"
#include "remove/uninstall.h"
#include "res/product.h"
#include "setup/associations.h"
#include "setup/shellext.h"
#include "setup/shortcuts.h"
#include "support.h"
#include "sys/filesys.h"
#include "sys/heldfolder.h"
#include "sys/paths.h"

namespace {

// An installation folder "inst" with its list, beside folders that the list
// must never reach.
class ListWalk : public ::testing::Test {
protected:
    void SetUp() override {
        ClearPendingDeletions();
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    }
    void TearDown() override { ClearPendingDeletions(); }

    std::wstring In(const std::wstring& relative) const { return folder_ + L"\\" + relative; }
    std::wstring Outside(const std::wstring& relative) const { return root_ / relative; }

    void MakeFolder(const std::wstring& path) const {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << Narrow(path);
    }
    void MakeFile(const std::wstring& path, const std::string& bytes = "x") const {
        ASSERT_TRUE(WriteBytes(path, bytes)) << Narrow(path);
    }

    // The list lies in the installation folder, as in a real installation.
    bool Walk(const std::string& list, const std::wstring& exeName = L"uninstall.exe") const {
        EXPECT_TRUE(WriteBytes(In(L"Uninstall.lst"), list));
        Stream stream = OpenStream(In(L"Uninstall.lst"), L"rb");
        EXPECT_TRUE(stream != nullptr);
        if (!stream) return false;
        return RemoveListedFiles(stream.get(), folder_ + L"\\", In(exeName));
    }

    ScratchFolder root_;
    const std::wstring folder_ = root_ / L"inst";
};

}  // namespace

TEST_F(ListWalk, FoldersBeforeTheirFilesReadOnlyAndMissingEntries) {
    MakeFolder(In(L"sub"));
    MakeFolder(In(L"sub\\deeper"));
    MakeFile(In(L"sub\\deeper\\a.txt"));
    MakeFile(In(L"sub\\b.txt"));
    MakeFile(In(L"ro.txt"));
    ASSERT_TRUE(SetFileAttributesW(In(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    MakeFile(In(L"unlisted.txt"));

    // Folders first, so they only go in the later passes; mixed line ends,
    // blank lines and trailing blanks.
    EXPECT_FALSE(
        Walk("sub\r\nsub\\deeper  \r\n\r\nsub\\deeper\\a.txt\nsub\\b.txt\r\n   \r\nro.txt\r\nmissing.txt\r\n"
             "missing\\inner.txt"));

    EXPECT_FALSE(Exists(In(L"sub")));
    EXPECT_FALSE(Exists(In(L"ro.txt")));
    EXPECT_TRUE(Exists(In(L"unlisted.txt")));
    EXPECT_TRUE(PendingDeletions().empty());
}

namespace {

size_t checkedEntries = 0;
void CountChecked(const std::wstring&) { ++checkedEntries; }

}  // namespace

// A chain of folders listed parent first, each with a file: every entry is
// reached a bounded number of times, not once per pass over what is left,
// which would grow with the square of the depth.
TEST_F(ListWalk, ADeepChainListedParentFirstCostsLinearly) {
    constexpr size_t DEPTH = 100;
    std::string list;
    std::string relative;
    std::wstring path = folder_;
    for (size_t level = 0; level < DEPTH; ++level) {
        relative += level == 0 ? "d" : "\\d";
        path += L"\\d";
        MakeFolder(path);
        MakeFile(path + L"\\f");
        list += relative + "\r\n" + relative + "\\f\r\n";
    }
    checkedEntries = 0;
    SetCheckedEntryHookForTesting(CountChecked);
    EXPECT_FALSE(Walk(list));
    SetCheckedEntryHookForTesting(nullptr);

    EXPECT_FALSE(Exists(In(L"d")));
    EXPECT_TRUE(PendingDeletions().empty());
    // Each of the 2 * DEPTH entries once, and each folder on the way held
    // once for the entries below it.
    EXPECT_LE(checkedEntries, 4 * 2 * DEPTH);
}

TEST_F(ListWalk, LongLineIsOneEntry) {
    // A 296-byte line: cut into pieces of 259 bytes it would name the two
    // decoys, each a file of its own.
    const std::string folderName(40, 'a'), fileName(255, 'b');
    const std::string line = folderName + "\\" + fileName;
    const std::wstring wideFolder(folderName.begin(), folderName.end());
    const std::wstring target = L"\\\\?\\" + In(wideFolder + L"\\" + std::wstring(255, L'b'));
    const std::wstring firstPiece = L"\\\\?\\" + In(wideFolder + L"\\" + std::wstring(259 - 41, L'b'));
    const std::wstring secondPiece = In(std::wstring(line.size() - 259, L'b'));
    MakeFolder(In(wideFolder));
    MakeFile(target);
    MakeFile(firstPiece);
    MakeFile(secondPiece);

    Walk(line + "\r\n");

    EXPECT_FALSE(Exists(target));
    EXPECT_TRUE(Exists(firstPiece));
    EXPECT_TRUE(Exists(secondPiece));
}

TEST_F(ListWalk, EntriesReachingOutsideAreRefused) {
    MakeFolder(Outside(L"outside"));
    MakeFile(Outside(L"outside\\victim.txt"));
    ASSERT_TRUE(SetFileAttributesW(Outside(L"outside\\victim.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    MakeFolder(Outside(L"linked"));
    MakeFile(Outside(L"linked\\victim.txt"));
    MakeFolder(Outside(L"linked\\empty"));
    MakeFolder(In(L"sub"));
    MakeFile(In(L"inside.txt"));
    ASSERT_TRUE(MakeFolderLink(In(L"link"), Outside(L"linked")));

    const std::string victim = Narrow(Outside(L"outside\\victim.txt"));
    std::string rooted = victim.substr(2);  // "\users\...", on the current drive
    std::string forward = rooted;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    const std::string entries[] = {
        victim,                              // a drive
        "\\\\?\\" + victim,                  // the extended-length prefix
        rooted,                              // a leading separator
        forward,                             // the same with "/"
        "..\\outside\\victim.txt",           // a ".." segment
        "sub\\..\\..\\outside\\victim.txt",  // one that climbs back out
        "../outside/victim.txt",             // the same with "/"
        "C:victim.txt",                      // a drive-relative name
        "link\\victim.txt",                  // through a folder link
        "link\\empty",                       // an empty folder behind a link
    };
    std::string list = "inside.txt\r\nsub\r\n";
    for (const std::string& entry : entries) list += entry + "\r\n";
    // A drive-relative name would resolve against the drive's current folder.
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    SetCurrentDirectoryW(Outside(L"outside").c_str());
    const bool scheduled = Walk(list);
    SetCurrentDirectoryW(saved);

    EXPECT_FALSE(scheduled);
    EXPECT_FALSE(Exists(In(L"inside.txt")));
    EXPECT_FALSE(Exists(In(L"sub")));
    const DWORD victimAttributes = GetFileAttributesW(Outside(L"outside\\victim.txt").c_str());
    EXPECT_TRUE(victimAttributes != INVALID_FILE_ATTRIBUTES && (victimAttributes & FILE_ATTRIBUTE_READONLY) != 0);
    EXPECT_TRUE(Exists(Outside(L"linked\\victim.txt")));
    EXPECT_TRUE(Exists(Outside(L"linked\\empty")));
    EXPECT_TRUE(PendingDeletions().empty());
}

TEST_F(ListWalk, TheListNeverRemovesTheInstallationFolderItself) {
    MakeFolder(In(L"sub"));
    MakeFile(In(L"a.txt"));
    // The list lies elsewhere for once, so that the installation folder is
    // empty, and removable, by the second pass.
    const std::wstring listPath = Outside(L"elsewhere.lst");
    // "sub\.. ." is "sub\.." to Win32, which drops trailing dots and blanks.
    ASSERT_TRUE(WriteBytes(listPath, ".\r\nsub\\.. .\r\nsub\\..\r\na.txt\r\nsub\r\n"));
    Stream stream = OpenStream(listPath, L"rb");
    ASSERT_TRUE(stream != nullptr);
    EXPECT_FALSE(RemoveListedFiles(stream.get(), folder_ + L"\\", In(L"uninstall.exe")));

    EXPECT_FALSE(Exists(In(L"a.txt")));
    EXPECT_FALSE(Exists(In(L"sub")));
    EXPECT_TRUE(Exists(folder_));
}

TEST_F(ListWalk, FilesInUseAreRenamedAndLeftForTheRestart) {
    // A file held without delete sharing can be neither deleted nor renamed;
    // a running program's file can be renamed but not deleted.
    MakeFile(In(L"held.txt"));
    ASSERT_TRUE(CopyFileW(HolderPath().c_str(), In(L"Zelvox.exe").c_str(), FALSE));
    MakeFile(In(L"Zelvox.exe.0.tmp"), "earlier");
    ASSERT_TRUE(CopyFileW(HolderPath().c_str(), In(L"prog.exe").c_str(), FALSE));
    MakeFile(In(L"free.txt"));
    Holder heldFile(HolderPath(), L"qex-held", In(L"held.txt"));
    Holder runningArchiver(In(L"Zelvox.exe"), L"qex-archiver");
    Holder runningProgram(In(L"prog.exe"), L"qex-program");
    ASSERT_TRUE(heldFile.Holding() && runningArchiver.Holding() && runningProgram.Holding());

    // The program itself and the list are never scheduled, listed or not.
    EXPECT_TRUE(Walk("held.txt\r\nZelvox.exe\r\nprog.exe\r\nUninstall.lst\r\nfree.txt\r\n", L"prog.exe"));

    std::vector<std::wstring> pending = PendingDeletions();
    std::sort(pending.begin(), pending.end());
    std::vector<std::wstring> expected = {In(L"Zelvox.exe.1.tmp"), In(L"held.txt")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pending, expected);
    EXPECT_FALSE(Exists(In(L"Zelvox.exe")));
    EXPECT_TRUE(Exists(In(L"Zelvox.exe.1.tmp")));
    EXPECT_EQ(ReadBytes(In(L"Zelvox.exe.0.tmp")), "earlier");
    EXPECT_TRUE(Exists(In(L"held.txt")));
    EXPECT_TRUE(Exists(In(L"prog.exe")));
    EXPECT_TRUE(Exists(In(L"Uninstall.lst")));
    EXPECT_FALSE(Exists(In(L"free.txt")));
}

namespace {

// Setup's registrations for the program in this test's folder, written by
// the program's own writers; ".zip" belonged to another program before.
class WrittenIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        Clear();
        ASSERT_TRUE(WriteBytes(PathBesideModule(L"qexext.dll"), "module"));
        ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"OtherApp.zip"));
        SetupOptions options;
        for (bool& associate : options.associate) associate = true;
        options.desktop = options.startMenu = options.programs = options.shellExt = true;
        ASSERT_TRUE(Succeeded(RegisterAppPath(Act::Write)));
        EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Write, options)));
        EXPECT_TRUE(Succeeded(AssociateTypes(options)));
        ASSERT_TRUE(Succeeded(RegisterFileClasses(L"", L"")));
        EXPECT_TRUE(Succeeded(UpdateShortcuts(options, L"")));
        ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1, L"DisplayName", L"Zelvox"));
        ASSERT_EQ(RemainingIntegration().size(), std::size(INTEGRATION_KEYS) + 1 + std::size(INTEGRATION_LINKS));
        ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"Zelvox.ZIP");
    }
    void TearDown() override {
        Clear();
        OleUninitialize();
    }
    void Clear() {
        ClearIntegration();
        assoc::ClearAll();
        DeleteFileW(PathBesideModule(L"qexext.dll").c_str());
        DeleteFileW(PathBesideModule(L"Uninstall.lst").c_str());
        DeleteFileW(PathBesideModule(L"listed.txt").c_str());
    }
    assoc::ForeignClasses classes_;
};

}  // namespace

TEST_F(WrittenIntegration, MsiRemovalTakesOnlyTheRegistrations) {
    ASSERT_TRUE(WriteBytes(PathBesideModule(L"Uninstall.lst"), "listed.txt\r\n"));
    ASSERT_TRUE(WriteBytes(PathBesideModule(L"listed.txt"), "x"));
    const int exitCode = RunUninstall({1, true});

    EXPECT_EQ(RemainingIntegration(), (std::vector<std::string>{"uninstall entry", "App Paths", "App Paths 32-bit"}));
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"OtherApp.zip");
    EXPECT_TRUE(Exists(PathBesideModule(L"Uninstall.lst")));
    EXPECT_TRUE(Exists(PathBesideModule(L"listed.txt")));
    EXPECT_EQ(exitCode, 0);
}

TEST_F(ListWalk, LockedFilesInAFolderOthersMayChangeAreMovedAwayForTheRestart) {
    // Anyone may replace entries in the folder above the installation, as
    // in one made in the root of the system drive: a path scheduled there
    // could lead anywhere by the restart.
    const std::wstring open = Outside(L"open");
    MakeFolder(open);
    ASSERT_TRUE(OpenToEveryone(open));
    ASSERT_EQ(OthersLetIn(open), (std::set<std::string>{"S-1-1-0"}));
    const std::wstring folder = open + L"\\inst";
    MakeFolder(folder);
    const std::wstring running = folder + L"\\Zelvox.exe", held = folder + L"\\held.txt";
    ASSERT_TRUE(CopyFileW(HolderPath().c_str(), running.c_str(), FALSE));
    MakeFile(held);
    MakeFile(folder + L"\\free.txt");
    ASSERT_TRUE(WriteBytes(folder + L"\\Uninstall.lst", "held.txt\r\nZelvox.exe\r\nfree.txt\r\n"));
    Holder heldFile(HolderPath(), L"qex-held-open", held);
    Holder runningArchiver(running, L"qex-archiver-open");
    ASSERT_TRUE(heldFile.Holding() && runningArchiver.Holding());

    Stream list = OpenStream(folder + L"\\Uninstall.lst", L"rb");
    ASSERT_TRUE(list != nullptr);
    EXPECT_TRUE(RemoveListedFiles(list.get(), folder + L"\\", folder + L"\\uninstall.exe"));

    // The running program went by its handle into a new folder in the
    // volume's root, which is scheduled after it; the file that could not
    // be opened for that is not scheduled at all.
    const std::vector<std::wstring> pending = PendingDeletions();
    ASSERT_EQ(pending.size(), 2u);
    const std::wstring protectedFolder = pending[1];
    EXPECT_EQ(protectedFolder.rfind(L"C:\\Qex$Pending", 0), 0u) << Narrow(protectedFolder);
    EXPECT_EQ(pending[0], protectedFolder + L"\\Zelvox.exe.0.tmp");
    EXPECT_TRUE(Exists(pending[0]));
    EXPECT_FALSE(Exists(running));
    EXPECT_TRUE(Exists(held));
    EXPECT_FALSE(Exists(folder + L"\\free.txt"));
    EXPECT_EQ(OthersLetIn(protectedFolder), std::set<std::string>{});

    runningArchiver.Release();
    DeleteFolderTree(protectedFolder);
}

// The restart takes each name exactly: a final dot or blank stays (without
// it the name is a neighbour's), and a path beyond MAX_PATH is scheduled too.
TEST_F(ListWalk, TheRestartSchedulesTheExactName) {
    LongNameCleanup cleanup;
    const std::wstring deepFolder = In(std::wstring(150, L'd'));
    const std::vector<std::wstring> paths = {In(L"foo."), In(L"bar "), deepFolder + L"\\" + std::wstring(150, L'f')};
    MakeFile(In(L"foo"));
    MakeFile(In(L"bar"));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deepFolder).c_str(), nullptr));
    cleanup.Add(deepFolder);
    for (const std::wstring& path : paths) {
        ASSERT_TRUE(WriteBytes(L"\\\\?\\" + path, "x"));
        cleanup.Add(path);
        EXPECT_TRUE(ScheduleDeletionAtRestart(path)) << Narrow(path);
    }
    EXPECT_EQ(PendingDeletions(), paths);
}

TEST_F(ListWalk, ALockedFileIsRenamedByItsHandleAndNotItsNamesake) {
    LongNameCleanup cleanup;
    MakeFile(In(L"foo"), "namesake");
    ASSERT_TRUE(WriteBytes(L"\\\\?\\" + In(L"foo."), "locked"));
    cleanup.Add(In(L"foo."));
    UniqueHandle file(CreateFileW((L"\\\\?\\" + In(L"foo.")).c_str(), DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
    ASSERT_TRUE(file);

    EXPECT_TRUE(MoveAsideForRestart(In(L"foo."), file.Get()));
    file.Reset();

    EXPECT_EQ(ReadBytes(In(L"foo")), "namesake");
    EXPECT_EQ(ReadBytes(In(L"foo..0.tmp")), "locked");
    EXPECT_EQ(PendingDeletions(), std::vector<std::wstring>{In(L"foo..0.tmp")});
}
