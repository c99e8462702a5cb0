#include <gtest/gtest.h>

#include "support.h"
#include "sys/filesys.h"
#include "sys/paths.h"
#include "sys/strings.h"

TEST(PathParts, TakingApart) {
    const struct {
        const wchar_t* path;
        size_t namePosition;
        const wchar_t* name;
        const wchar_t* folder;
        const wchar_t* withoutName;
    } cases[] = {
        {L"C:\\dir\\file.txt", 7, L"file.txt", L"C:\\dir\\", L"C:\\dir"},
        {L"C:file", 2, L"file", L"C:", L"C:"},
        {L"file", 0, L"file", L"", L""},
        {L"dir/file", 4, L"file", L"dir/", L"dir"},
        {L"dir\\x", 4, L"x", L"dir\\", L"dir"},
        {L"C:\\x", 3, L"x", L"C:\\", L"C:\\"},
        {L"C:\\", 3, L"", L"C:\\", L"C:\\"},
        {L"\\x", 1, L"x", L"\\", L"\\"},
        {L"C:\\dir\\", 7, L"", L"C:\\dir\\", L"C:\\dir"},
        {L"\\\\server\\share\\f", 15, L"f", L"\\\\server\\share\\", L"\\\\server\\share"},
        {L"", 0, L"", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        EXPECT_EQ(NamePosition(c.path), c.namePosition);
        EXPECT_EQ(GetName(c.path), c.name);
        EXPECT_EQ(GetFolder(c.path), c.folder);
        // RemoveName edits in place, so it works on a copy of the case's path.
        std::wstring path = c.path;
        RemoveName(path);
        EXPECT_EQ(path, c.withoutName);
    }
}

// A drive letter needs a letter and a colon, so 1: does not count. A full path needs a drive
// followed by either slash, or two leading backslashes; two leading forward slashes do not make
// one.
TEST(PathParts, Classification) {
    const struct {
        const wchar_t* path;
        bool driveLetter;
        bool full;
    } cases[] = {
        {L"C:\\x", true, true},   {L"c:/x", true, true},  {L"C:x", true, false},   {L"C:", true, false},
        {L"1:\\x", false, false}, {L"\\x", false, false}, {L"\\\\s", false, true}, {L"//s/x", false, false},
        {L"x", false, false},     {L"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasDriveLetter(c.path), c.driveLetter) << Narrow(c.path);
        EXPECT_EQ(IsFullPath(c.path), c.full) << Narrow(c.path);
    }
    // An empty string gives the NUL character instead of failing.
    EXPECT_EQ(LastChar(L""), L'\0');
    EXPECT_EQ(LastChar(L"name."), L'.');
    EXPECT_FALSE(HasWildcards(L"\\\\?\\C:\\dir\\f"));
    EXPECT_TRUE(HasWildcards(L"C:\\dir\\*.lnk"));
    EXPECT_TRUE(HasWildcards(L"\\\\?\\C:\\a?b"));
    EXPECT_TRUE(HasWildcards(L"?"));
}

TEST(PathParts, RootLength) {
    const struct {
        const wchar_t* path;
        size_t root;
    } cases[] = {
        {L"C:\\Logs\\run.log", 3},
        {L"c:/x", 3},
        {L"C:\\", 3},
        {L"C:", 0},
        {L"C:x", 0},
        {L"x\\y", 0},
        {L"\\x", 0},
        {L"\\\\server\\share\\logs", 15},
        {L"\\\\server\\share", 14},
        {L"\\\\server\\", 0},
        {L"\\\\server", 0},
        {L"\\\\?\\C:\\x", 7},
        {L"\\\\?\\UNC\\server\\share\\x", 21},
        {L"\\\\.\\NUL", 0},
        {L"\\\\.\\C:\\x", 0},
        {L"\\\\?\\Volume{0}\\x", 0},
        {L"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(RootLength(c.path), c.root) << Narrow(c.path);
}

// JoinPath adds a backslash unless the folder is empty, already ends in a backslash, or is a bare
// drive like C:.
TEST(PathParts, Composing) {
    const struct {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* joined;
    } cases[] = {
        {L"C:", L"x", L"C:x"},
        {L"", L"x", L"x"},
        {L"C:\\dir", L"x", L"C:\\dir\\x"},
        {L"C:\\dir\\", L"x", L"C:\\dir\\x"},
        {L"C:/dir/", L"x", L"C:/dir/\\x"},  // only a backslash counts as present
        {L"C:\\", L"x", L"C:\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << Narrow(c.folder);

    std::wstring path;
    // An empty path stays empty rather than turning into a root.
    AddSeparator(path);
    EXPECT_EQ(path, L"");
    path = L"C:\\dir\\old.txt";
    SetName(path, L"new.lng");
    EXPECT_EQ(path, L"C:\\dir\\new.lng");
    // Replaces only what follows C:, keeping a drive prefix that has no separator.
    path = L"C:old";
    SetName(path, L"new");
    EXPECT_EQ(path, L"C:new");
}

// The current folder belongs to the whole process, so TearDown puts it back even when a test
// fails.
class CurrentFolder : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(GetCurrentFolder(saved_)); }
    void TearDown() override { EXPECT_TRUE(SetCurrentFolder(saved_)); }
    std::wstring saved_;
};

TEST_F(CurrentFolder, ReadAndChanged) {
    ScratchFolder scratch;
    ASSERT_TRUE(SetCurrentFolder(scratch.Path()));
    std::wstring path;
    ASSERT_TRUE(GetCurrentFolder(path));
    EXPECT_EQ(CompareNoCase(path.c_str(), scratch.Path().c_str()), 0);
    // Setting a folder that does not exist returns false.
    EXPECT_FALSE(SetCurrentFolder(scratch / L"missing"));
    // Restored before scratch is destroyed, since Windows will not remove a folder that is some
    // process's current folder.
    EXPECT_TRUE(SetCurrentFolder(saved_));
}

TEST_F(CurrentFolder, LongForms) {
    ScratchFolder scratch;
    ASSERT_TRUE(SetCurrentFolder(scratch.Path()));
    std::wstring current;
    ASSERT_TRUE(GetCurrentFolder(current));
    // The scratch folder's drive letter, used to expand rooted paths such as \dir\f.
    const std::wstring drive = current.substr(0, 1);

    // Relative forms are appended to the current folder as they stand: a leading . is dropped, ..
    // is kept unresolved, forward slashes stay, a trailing dot survives, and C:name is treated as
    // a name in the current folder.
    const struct {
        const wchar_t* path;
        std::wstring longPath;
    } cases[] = {
        {L"C:\\dir\\f", L"\\\\?\\C:\\dir\\f"},
        {L"C:/dir/f", L"\\\\?\\C:/dir/f"},
        {L"\\\\server\\share\\f", L"\\\\?\\UNC\\server\\share\\f"},
        {L"\\dir\\f", L"\\\\?\\" + drive + L":\\dir\\f"},
        {L"f", L"\\\\?\\" + current + L"\\f"},
        {L".\\f", L"\\\\?\\" + current + L"\\f"},
        {L"./f", L"\\\\?\\" + current + L"\\f"},
        {L"..\\f", L"\\\\?\\" + current + L"\\..\\f"},
        {L"C:name", L"\\\\?\\" + current + L"\\C:name"},
        {L"name.", L"\\\\?\\" + current + L"\\name."},
    };
    for (const auto& c : cases) {
        std::wstring longPath;
        EXPECT_TRUE(MakeLongPath(c.path, longPath)) << Narrow(c.path);
        EXPECT_EQ(longPath, c.longPath) << Narrow(c.path);
    }

    // No long form: the output is left as it was.
    for (const wchar_t* path : {L"", L"\\\\", L"\\\\?\\C:\\x", L"\\\\.\\C:\\x"}) {
        // Pre-filled to show that a failed call does not touch its output.
        std::wstring longPath = L"unchanged";
        EXPECT_FALSE(MakeLongPath(path, longPath)) << Narrow(path);
        EXPECT_EQ(longPath, L"unchanged");
    }

    // At a root the current folder already ends in its separator.
    ASSERT_TRUE(SetCurrentFolder(drive + L":\\"));
    std::wstring longPath;
    ASSERT_TRUE(MakeLongPath(L"f", longPath));
    EXPECT_EQ(longPath, L"\\\\?\\" + drive + L":\\f");
}

TEST(ModulePath, ThisProgramAndItsFolder) {
    // The test bench runs every test program from the installation folder.
    const std::wstring path = GetModulePath();
    EXPECT_TRUE(IsFullPath(path)) << Narrow(path);
    EXPECT_EQ(CompareNoCase(GetName(path).c_str(), L"test_paths.exe"), 0) << Narrow(path);
    EXPECT_TRUE(FileExists(path));
    // The name is appended directly to GetFolder's result, which already ends in its separator.
    EXPECT_EQ(PathBesideModule(L"uninstall.lng"), GetFolder(path) + L"uninstall.lng");
}
