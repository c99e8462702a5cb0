#include <gtest/gtest.h>

#include <shlobj.h>

#include "support.h"
#include "sys/filesys.h"
#include "sys/handles.h"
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
        std::wstring path = c.path;
        RemoveName(path);
        EXPECT_EQ(path, c.withoutName);
    }
}

TEST(PathParts, Classification) {
    const struct {
        const wchar_t* path;
        bool driveLetter;
        bool full;
    } cases[] = {
        {L"C:\\x", true, true},   {L"c:/x", true, true},    {L"C:x", true, false},  {L"C:", true, false},
        {L"1:\\x", false, false}, {L"\\x", false, false},   {L"\\\\s", false, true}, {L"//s/x", false, false},
        {L"x", false, false},     {L"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasDriveLetter(c.path), c.driveLetter) << Narrow(c.path);
        EXPECT_EQ(IsFullPath(c.path), c.full) << Narrow(c.path);
    }
    EXPECT_EQ(LastChar(L""), L'\0');
    EXPECT_EQ(LastChar(L"name."), L'.');
    EXPECT_FALSE(HasWildcards(L"\\\\?\\C:\\dir\\f"));
    EXPECT_TRUE(HasWildcards(L"C:\\dir\\*.lnk"));
    EXPECT_TRUE(HasWildcards(L"\\\\?\\C:\\a?b"));
    EXPECT_TRUE(HasWildcards(L"?"));
}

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
    AddSeparator(path);
    EXPECT_EQ(path, L"");
    path = L"C:\\dir\\old.txt";
    SetName(path, L"new.lng");
    EXPECT_EQ(path, L"C:\\dir\\new.lng");
    path = L"C:old";
    SetName(path, L"new");
    EXPECT_EQ(path, L"C:new");
}

class CurrentFolder : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(GetCurrentFolder(saved_)); }
    void TearDown() override { SetCurrentFolder(saved_); }
    std::wstring saved_;
};

TEST_F(CurrentFolder, ReadAndChanged) {
    ScratchFolder scratch;
    ASSERT_TRUE(SetCurrentFolder(scratch.Path()));
    std::wstring path;
    ASSERT_TRUE(GetCurrentFolder(path));
    EXPECT_EQ(CompareNoCase(path.c_str(), scratch.Path().c_str()), 0);
    EXPECT_FALSE(SetCurrentFolder(scratch / L"missing"));
    SetCurrentFolder(saved_);
}

TEST_F(CurrentFolder, LongForms) {
    ScratchFolder scratch;
    ASSERT_TRUE(SetCurrentFolder(scratch.Path()));
    std::wstring current;
    ASSERT_TRUE(GetCurrentFolder(current));
    const std::wstring drive = current.substr(0, 1);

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
    EXPECT_EQ(PathBesideModule(L"uninstall.lng"), GetFolder(path) + L"uninstall.lng");
}

namespace {

const wchar_t PATHS_KEY[] = L"Software\\Zelvox\\Paths";

std::wstring ShellAppData() {
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}

// Each test starts without the "AppData" value and without the product's
// folder under the user's application data, and leaves neither behind.
class DataFolder : public testing::Test {
protected:
    void SetUp() override {
        Clean();
        ASSERT_FALSE(ShellAppData().empty());
    }
    void TearDown() override { Clean(); }

    static void Clean() {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Zelvox");
        RemoveDirectoryW(DefaultFolder().c_str());
    }

    static std::wstring DefaultFolder() { return ShellAppData() + L"\\Zelvox"; }

    static void SetValue(DWORD type, const void* data, DWORD bytes) {
        RegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, PATHS_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Out(),
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.Get(), L"AppData", 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
    }

    static void SetText(const std::wstring& text, DWORD bytes) { SetValue(REG_SZ, text.c_str(), bytes); }

    static std::wstring ProgramFolder() {
        std::wstring folder = GetModulePath();
        RemoveName(folder);
        return folder;
    }
};

}  // namespace

TEST_F(DataFolder, DefaultFolderOnlyWhenItExists) {
    std::wstring path;
    EXPECT_FALSE(GetDefaultAppDataFolder(path));
    ASSERT_TRUE(CreateDirectoryW(DefaultFolder().c_str(), nullptr));
    EXPECT_TRUE(GetDefaultAppDataFolder(path));
    EXPECT_EQ(path, DefaultFolder());
}

TEST_F(DataFolder, FallsBackFromTheValueToTheDefaultToTheProgramFolder) {
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());

    ScratchFolder scratch;
    const std::wstring missing = scratch / L"missing";
    SetText(missing, static_cast<DWORD>((missing.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());
    ASSERT_TRUE(CreateDirectoryW(DefaultFolder().c_str(), nullptr));
    EXPECT_EQ(GetAppDataFolder(), DefaultFolder());

    SetText(scratch.Path(), static_cast<DWORD>((scratch.Path().size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(GetAppDataFolder(), scratch.Path());
}

// The value is whatever someone stored: it may lack its terminator, have an
// odd size or not be text at all.
TEST_F(DataFolder, ValueIsReadSafely) {
    ScratchFolder scratch;
    const std::wstring folder = scratch.Path();
    const DWORD textBytes = static_cast<DWORD>(folder.size() * sizeof(wchar_t));

    SetText(folder, textBytes);  // no terminator stored
    EXPECT_EQ(GetAppDataFolder(), folder);

    std::wstring padded = folder + L"x";
    SetText(padded, textBytes + 1);  // half a character more
    EXPECT_EQ(GetAppDataFolder(), folder);

    SetValue(REG_EXPAND_SZ, folder.c_str(), textBytes + 2);
    EXPECT_EQ(GetAppDataFolder(), folder);

    SetValue(REG_BINARY, folder.c_str(), textBytes + 2);
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());
    const DWORD number = 7;
    SetValue(REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());
    SetValue(REG_SZ, L"", 0);
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());
}
