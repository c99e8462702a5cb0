/*
 * Checks the settings store. With no settings file, reads and writes go to the registry: relative
 * keys under the product key, absolute keys as given. Once a Zelvox.ini is found, beside the
 * module first and then in the user's data folder, the product's own entries live in that file
 * instead. Saving writes them back as sorted UTF-16 LE lines that start with a byte order mark and
 * always include the Global values. The Store fixture wipes both ini files, the product keys and
 * the test keys before and after each test, and resets the loaded store, so every test loads
 * afresh. DataFolder reuses that cleaning to check how GetAppDataFolder picks among a file entry,
 * the registry value Paths\AppData, the default data folder and the program's folder.
 */
#include <gtest/gtest.h>

#include <shlobj.h>

#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>

#include "res/product.h"
#include "settings/store.h"
#include "support.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/paths.h"

namespace {

// A class key outside the product key: it reaches the registry only while integration is on.
const wchar_t CLASS_TEST_KEY[] = L".qextest";
// A machine key outside the product key, used only to show that integration off keeps it out of
// the registry.
const wchar_t MACHINE_TEST_KEY[] = L"Software\\ZelvoxStoreTest";
// Passing root and path together is the absolute form, which the store never maps into the file.
const RegistryKey CLASS_KEY{HKEY_CLASSES_ROOT, CLASS_TEST_KEY};

// The first place the store looks for its file.
std::wstring BesideIni() { return PathBesideModule(L"Zelvox.ini"); }

// Returns the Zelvox folder under the user's roaming data, or an empty string when the shell
// cannot give the folder; tests that need it assert it is not empty.
std::wstring AppDataFolder() {
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
    return JoinPath(folder, L"Zelvox");
}

// The bytes of a saved file: the mark, then the lines in UTF-16 LE.
std::string SavedFile(std::initializer_list<const wchar_t*> lines) {
    // U+FEFF as a little-endian wchar_t gives the bytes FF FE that begin a saved file.
    std::wstring text(1, L'\xFEFF');
    // Every line ends in CRLF, the last one too.
    for (const wchar_t* line : lines) text += std::wstring(line) + L"\r\n";
    // For one line "A=1" the text is 6 characters (mark, 3, CR, LF), so 12 bytes.
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

bool KeyExists(HKEY root, const std::wstring& path) {
    RegKey key;
    // RegKey closes the key when it goes out of scope; only whether it opened matters here.
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Out()) == ERROR_SUCCESS;
}

// Reads straight from the registry, bypassing the store; the result is ignored, so a missing value
// comes back as the empty string of the zeroed 64-character buffer.
std::wstring ReadRegistryText(HKEY root, const std::wstring& path, const wchar_t* name) {
    wchar_t text[64] = {};
    DWORD bytes = sizeof(text);
    RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &bytes);
    return text;
}

// Collects the names in the ini file's folder, so a failed save can be shown to leave no extra
// file behind.
std::set<std::wstring> NamesBesideIni() {
    std::wstring mask = BesideIni();
    // Turns the ini path into a mask for everything in its folder.
    SetName(mask, L"*");
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data;
    FindHandle search(FindFirstFileW(mask.c_str(), &data));
    // Nothing found gives an empty set.
    if (!search) return names;
    do names.insert(data.cFileName);
    while (FindNextFileW(search.Get(), &data));
    return names;
}

// The fallback is what comes back when the value is absent, which is how the deletion checks tell
// a value is gone.
std::wstring Text(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, const wchar_t* fallback) {
    std::wstring text;
    GetStringValue(root, keyPath, valueName, text, fallback);
    return text;
}

// Every test starts without an ini file, a loaded store or test keys, and
// leaves none behind.
class Store : public testing::Test {
protected:
    // Cleaning on both sides means a failed test leaves nothing for the next one.
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    void Clean() {
        // Drops the loaded store first, so the next store call searches for and loads a file
        // again.
        ResetSettingsStoreForTesting();
        // The failed-save test can leave the file read-only, and DeleteFileW fails on such a file.
        SetFileAttributesW(BesideIni().c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(BesideIni().c_str());
        const std::wstring appData = AppDataFolder();
        DeleteFileW(JoinPath(appData, L"Zelvox.ini").c_str());
        // RemoveDirectoryW only removes an empty folder, so other contents survive.
        RemoveDirectoryW(appData.c_str());
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            // The results are ignored, so a key that is already gone is no error.
            RegDeleteTreeW(root, PRODUCT_KEY);
            RegDeleteKeyW(root, PRODUCT_KEY);
        }
        RegDeleteTreeW(HKEY_CLASSES_ROOT, CLASS_TEST_KEY);
        RegDeleteKeyW(HKEY_CLASSES_ROOT, CLASS_TEST_KEY);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, MACHINE_TEST_KEY);
    }

    // Writes the ini file beside the program; the next operation loads it.
    static void UseIni(const std::string& bytes) {
        // Without the reset, a store that already loaded would keep its old contents and never
        // read these bytes.
        ResetSettingsStoreForTesting();
        // A fatal assertion in this helper only returns from UseIni; the calling test goes on.
        ASSERT_TRUE(WriteBytes(BesideIni(), bytes));
    }
};

}  // namespace

TEST_F(Store, WithoutIniFileEverythingGoesToTheRegistry) {
    // With no file saying otherwise, integration counts as on.
    EXPECT_TRUE(IsIntegrationEnabled());
    EXPECT_TRUE(Succeeded(SetString(L"Setup", L"Name", L"value")));
    EXPECT_TRUE(Succeeded(SetDword(L"Setup", L"Count", 42)));
    EXPECT_TRUE(Succeeded(SetString(CLASS_KEY, L"", L"Zelvox.qex")));
    // The relative key "Setup" lands under the product key in HKEY_CURRENT_USER.
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Setup", L"Name"), L"value");
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, CLASS_TEST_KEY, nullptr), L"Zelvox.qex");

    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Setup", L"Name", L""), L"value");
    EXPECT_EQ(GetDword(L"Setup", L"Count", 0), 42u);
    EXPECT_TRUE(KeyExists(CLASS_KEY));

    EXPECT_TRUE(Succeeded(DeleteValue(L"Setup", L"Name")));
    // After the delete the fallback "gone" comes back.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Setup", L"Name", L"gone"), L"gone");
    EXPECT_TRUE(Succeeded(DeleteKeyTree(HKEY_CURRENT_USER, L"Setup")));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Setup"));
    EXPECT_TRUE(Succeeded(DeleteKey(CLASS_KEY)));
    EXPECT_FALSE(KeyExists(CLASS_KEY));

    // With no file loaded there is nothing to save: the call fails and no file appears.
    EXPECT_FALSE(SaveSettingsFile());
    EXPECT_EQ(GetAttributes(BesideIni()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Store, IniBesideTheProgramTakesTheProductsOwnSettings) {
    // The section header, the comment, the indented name, the name starting with a digit and the
    // line without "=" all vanish from the saved file below, and Global\AppData=5 comes back as 1.
    UseIni(
        "[Zelvox]\r\n"
        "; a comment\r\n"
        "  Indented=1\r\n"
        "1Digit=1\r\n"
        "NoEquals\r\n"
        "HKCU\\Setup\\Links\\Desktop=1\r\n"
        "HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.qex\"\r\n"
        "HKCU\\Data\\Blob=bin:00ff\r\n"
        "Global\\AppData=5\r\n");
    EXPECT_EQ(GetDword(L"Setup\\Links", L"Desktop", 0), 1u);
    // Quotes mark a string and are stripped on reading.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Setup\\MenuItems", L"AlwaysArc", L""), L"*.qex");
    // A "bin:" value reads back as its hex text without the prefix.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Data", L"Blob", L""), L"00ff");

    EXPECT_TRUE(Succeeded(SetString(L"Setup", L"Language", L"de")));
    EXPECT_TRUE(Succeeded(SetDword(HKEY_LOCAL_MACHINE, L"Capabilities", L"Flags", 3)));
    EXPECT_TRUE(Succeeded(SetDword(L"Setup\\Links", L"Desktop", 0)));
    // With a file loaded, neither root's product key is created.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, PRODUCT_KEY));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, PRODUCT_KEY));

    // The saved file is sorted, adds Integration and SaveSettings though the file lacked them,
    // quotes strings and leaves numbers bare.
    ASSERT_TRUE(SaveSettingsFile());
    EXPECT_EQ(ReadBytes(BesideIni()), SavedFile({
                                          L"Global\\AppData=1",
                                          L"Global\\Integration=1",
                                          L"Global\\SaveSettings=1",
                                          L"HKCU\\Data\\Blob=bin:00ff",
                                          L"HKCU\\Setup\\Language=\"de\"",
                                          L"HKCU\\Setup\\Links\\Desktop=0",
                                          L"HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.qex\"",
                                          L"HKLM\\Capabilities\\Flags=3",
                                      }));
}

// A settings file far larger than any real one is not read (the run keeps
// its memory); one at the limit still is.
TEST_F(Store, AbsurdlyLargeSettingsFileIsNotRead) {
    const struct {
        const char* what;
        LONGLONG size;
        DWORD desktop;
    } cases[] = {
        {"at the limit", 16 * 1024 * 1024, 1},
        {"one byte over the limit", 16 * 1024 * 1024 + 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the small text, then the block below stretches the file to the case's size.
        UseIni("HKCU\\Setup\\Links\\Desktop=1\r\n");
        {
            // Zeros after the text, as a file extended without writing.
            UniqueHandle file(CreateFileW(BesideIni().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(file);
            LARGE_INTEGER size;
            size.QuadPart = c.size;
            // SetEndOfFile cuts or extends the file at the pointer, so the file ends up exactly
            // c.size bytes: 16777216 in the first case, 16777217 in the second.
            ASSERT_TRUE(SetFilePointerEx(file.Get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(file.Get()));
        }
        // At the limit the Desktop line is read as 1; one byte over, the file is not read and the
        // fallback 0 comes back.
        EXPECT_EQ(GetDword(L"Setup\\Links", L"Desktop", 0), c.desktop);
        // Resets so the next case loads its own file.
        ResetSettingsStoreForTesting();
    }
}

TEST_F(Store, IniInTheUsersDataFolderWhenNoneBesideTheProgram) {
    const std::wstring folder = AppDataFolder();
    ASSERT_FALSE(folder.empty());
    // CreateDirectoryW fails on an existing folder; the fixture removed it, so this creates it
    // fresh.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring path = JoinPath(folder, L"Zelvox.ini");
    ASSERT_TRUE(WriteBytes(path, "HKCU\\Setup\\Where=\"data folder\"\r\n"));
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Setup", L"Where", L""), L"data folder");
    // The save goes back to the file that was loaded, in the data folder.
    ASSERT_TRUE(SaveSettingsFile());
    EXPECT_EQ(ReadBytes(path), SavedFile({L"Global\\AppData=1", L"Global\\Integration=1", L"Global\\SaveSettings=1",
                                          L"HKCU\\Setup\\Where=\"data folder\""}));

    // A file beside the program comes first.
    UseIni("HKCU\\Setup\\Where=\"beside\"\r\n");
    // UseIni reset the store, so the search starts over and the file beside the program wins.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Setup", L"Where", L""), L"beside");
}

TEST_F(Store, CommentOnlyFileIsRewrittenWithTheGlobalValues) {
    // A comment-only file and an empty one both count as a loaded file.
    for (const char* content : {"; nothing but a comment\r\n", ""}) {
        SCOPED_TRACE(content);
        UseIni(content);
        // A value that is not there gives the fallback 7.
        EXPECT_EQ(GetDword(L"Setup", L"Missing", 7), 7u);
        EXPECT_TRUE(IsIntegrationEnabled());
        ASSERT_TRUE(SaveSettingsFile());
        EXPECT_EQ(ReadBytes(BesideIni()),
                  SavedFile({L"Global\\AppData=1", L"Global\\Integration=1", L"Global\\SaveSettings=1"}));
    }
}

TEST_F(Store, IntegrationOffKeepsEverythingOutsideTheFileFromTheRegistry) {
    // Presets the class key's default value, so later reads show the registry was left alone.
    ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, CLASS_TEST_KEY, REG_SZ, L"before", 0), ERROR_SUCCESS);
    UseIni("Global\\Integration=0\r\n");
    // Asking does not search for the file.
    EXPECT_TRUE(IsIntegrationEnabled());
    EXPECT_TRUE(Succeeded(SetString(L"Setup", L"Kept", L"in file")));  // loads the file
    // Once the file is loaded, its Global\Integration=0 takes effect.
    EXPECT_FALSE(IsIntegrationEnabled());

    // The write reports success, yet the registry still holds "before".
    EXPECT_TRUE(Succeeded(SetString(CLASS_KEY, L"", L"after")));
    EXPECT_EQ(ReadRegistryText(HKEY_CLASSES_ROOT, CLASS_TEST_KEY, nullptr), L"before");
    wchar_t buffer[16];
    // The read ignores the registry and reports success with the fallback.
    EXPECT_TRUE(GetString(CLASS_KEY, L"", buffer, 16, L"default"));
    EXPECT_STREQ(buffer, L"default");
    // Through the store the key does not exist, though it is in the registry.
    EXPECT_FALSE(KeyExists(CLASS_KEY));
    // The delete reports success but the key stays.
    EXPECT_TRUE(Succeeded(DeleteKeyTree(CLASS_KEY)));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, CLASS_TEST_KEY));

    EXPECT_TRUE(Succeeded(SetDword(RegistryKey{HKEY_LOCAL_MACHINE, MACHINE_TEST_KEY}, L"v", 1)));
    // The machine key is not created either.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, MACHINE_TEST_KEY));

    // Only the product's entry is saved, with Integration=0 kept.
    ASSERT_TRUE(SaveSettingsFile());
    EXPECT_EQ(ReadBytes(BesideIni()), SavedFile({L"Global\\AppData=1", L"Global\\Integration=0",
                                                 L"Global\\SaveSettings=1", L"HKCU\\Setup\\Kept=\"in file\""}));
}

TEST_F(Store, RegistryKeysNeverGoToTheFile) {
    UseIni("");
    const RegistryKey key{HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Absolute"};
    // An absolute path, even under the product key, goes to the registry while a file is loaded.
    EXPECT_TRUE(Succeeded(SetString(key, L"v", L"registry")));
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Absolute", L"v"), L"registry");
    std::wstring read;
    EXPECT_TRUE(GetStringValue(key, L"v", read, L""));
    EXPECT_EQ(read, L"registry");
    // The same key written relatively is a file entry.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Absolute", L"v", L"none"), L"none");
    // Nothing of the absolute key reaches the file.
    ASSERT_TRUE(SaveSettingsFile());
    EXPECT_EQ(ReadBytes(BesideIni()),
              SavedFile({L"Global\\AppData=1", L"Global\\Integration=1", L"Global\\SaveSettings=1"}));
}

TEST_F(Store, NumbersAsTheFileHoldsThem) {
    UseIni(
        "HKCU\\N\\Blanks=  12\r\n"
        "HKCU\\N\\Quoted=\"12\"\r\n"
        "HKCU\\N\\Negative=-1\r\n");
    // A number after blanks reads as 0: the value is there, so not the fallback 99, but it is not
    // 12.
    EXPECT_EQ(GetDword(L"N", L"Blanks", 99), 0u);
    // Quoted digits still read as a number.
    EXPECT_EQ(GetDword(L"N", L"Quoted", 99), 12u);
    // "-1" wraps to 0xFFFFFFFF.
    EXPECT_EQ(GetDword(L"N", L"Negative", 99), 0xFFFFFFFFu);
    // The largest DWORD is saved and, after reload, reads back both as a number and as the decimal
    // text "4294967295".
    EXPECT_TRUE(Succeeded(SetDword(L"N", L"Max", 0xFFFFFFFF)));
    ASSERT_TRUE(SaveSettingsFile());

    ResetSettingsStoreForTesting();
    EXPECT_EQ(GetDword(L"N", L"Max", 0), 0xFFFFFFFFu);
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"N", L"Max", L""), L"4294967295");
}

TEST_F(Store, QuotesInsideAValueSurviveSaveAndReload) {
    UseIni("");
    // Quotes at either end or inside, a lone quote, empty text and leading blanks must all survive
    // the quoting the file uses.
    const wchar_t* const texts[] = {L"\"quoted\"", L"\"", L"end\"", L"a\"b", L"", L"  padded"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        // Values are named T0 to T5 by index.
        ASSERT_TRUE(Succeeded(SetString(L"Q", L"T" + std::to_wstring(i), texts[i])));
    }
    ASSERT_TRUE(SaveSettingsFile());
    ResetSettingsStoreForTesting();
    for (size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Q", L"T" + std::to_wstring(i), L"missing"), texts[i]) << i;
    }
}

TEST_F(Store, KeyDeletionSparesASiblingWithTheSameStart) {
    UseIni(
        "HKCU\\Setup\\Links\\Desktop=1\r\n"
        "HKCU\\Setup\\ShellExt=1\r\n"
        "HKCU\\Setup2\\X=1\r\n"
        "HKCU\\SetupX=1\r\n");
    // Deleting Setup removes its values and its Links subkey but not Setup2 or SetupX, which only
    // start with the same letters.
    EXPECT_TRUE(Succeeded(DeleteKey(HKEY_CURRENT_USER, L"Setup")));
    EXPECT_EQ(GetDword(L"Setup\\Links", L"Desktop", 0), 0u);
    EXPECT_EQ(GetDword(L"Setup", L"ShellExt", 0), 0u);
    EXPECT_EQ(GetDword(L"Setup2", L"X", 0), 1u);
    // SetupX is a value directly under the product key, read with an empty key path.
    EXPECT_EQ(GetDword(L"", L"SetupX", 0), 1u);
    // The tree delete spares a sibling with the same start in the same way.
    EXPECT_TRUE(Succeeded(DeleteKeyTree(HKEY_CURRENT_USER, L"Setup2")));
    EXPECT_EQ(GetDword(L"Setup2", L"X", 0), 0u);
    EXPECT_EQ(GetDword(L"", L"SetupX", 0), 1u);
}

TEST_F(Store, DuplicateNamesActOnTheFirstAndDeleteAll) {
    UseIni(
        "HKCU\\D\\V=\"one\"\r\n"
        "HKCU\\D\\V=\"two\"\r\n");
    // Of two lines with the same name, reading takes the first.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"D", L"V", L""), L"one");
    EXPECT_TRUE(Succeeded(SetString(L"D", L"V", L"changed")));
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"D", L"V", L""), L"changed");
    // Saving keeps both lines; only the first was changed.
    ASSERT_TRUE(SaveSettingsFile());
    EXPECT_EQ(ReadBytes(BesideIni()),
              SavedFile({L"Global\\AppData=1", L"Global\\Integration=1", L"Global\\SaveSettings=1",
                         L"HKCU\\D\\V=\"changed\"", L"HKCU\\D\\V=\"two\""}));
    // The delete removes both, so the second does not show through.
    EXPECT_TRUE(Succeeded(DeleteValue(L"D", L"V")));
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"D", L"V", L"none"), L"none");
}

TEST_F(Store, NamesAreCaseSensitive) {
    UseIni("HKCU\\setup\\X=1\r\n");
    // "Setup" does not find the entry written under "setup".
    EXPECT_EQ(GetDword(L"Setup", L"X", 5), 5u);
    EXPECT_EQ(GetDword(L"setup", L"X", 5), 1u);
    // A delete with other capitals reports success and leaves the entry.
    EXPECT_TRUE(Succeeded(DeleteKey(HKEY_CURRENT_USER, L"SETUP")));
    EXPECT_EQ(GetDword(L"setup", L"X", 5), 1u);
}

TEST_F(Store, StringValuesAreReadWhole) {
    // 3000 characters, to show strings are not cut to some fixed buffer.
    const std::wstring longText(3000, L'x');
    ASSERT_TRUE(Succeeded(SetString(L"Paths", L"Long", longText)));
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Paths", L"Long", L"short"), longText);
    // A long fallback also comes back whole.
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Paths", L"Missing", longText.c_str()), longText);

    // The same check against the file instead of the registry.
    UseIni("");
    ASSERT_TRUE(Succeeded(SetString(L"Paths", L"Long", longText)));
    EXPECT_EQ(Text(HKEY_CURRENT_USER, L"Paths", L"Long", L"short"), longText);
}

TEST_F(Store, NoSaveWhenTheFileOrTheRemovalSaysSo) {
    const std::string noSave = "Global\\SaveSettings=0\r\nHKCU\\A\\B=1\r\n";
    // With SaveSettings=0 changes stay in memory: the save fails and the ANSI bytes are left as
    // written.
    UseIni(noSave);
    EXPECT_TRUE(Succeeded(SetDword(L"A", L"B", 2)));
    EXPECT_FALSE(SaveSettingsFile());
    EXPECT_EQ(ReadBytes(BesideIni()), noSave);

    // The removal deletes the installation folder with the file in it.
    const std::string ansi = "HKCU\\A\\B=1\r\n";
    UseIni(ansi);
    EXPECT_TRUE(Succeeded(SetDword(L"A", L"B", 2)));
    std::wstring installFolder = BesideIni();
    RemoveName(installFolder);
    // Closing for removal of the folder that holds the file stops any later save to it.
    CloseSettingsFileForRemoval(installFolder);
    EXPECT_FALSE(SaveSettingsFile());
    // The file keeps its old ANSI bytes, not rewritten as UTF-16.
    EXPECT_EQ(ReadBytes(BesideIni()), ansi);
}

// A file outside the installation folder outlives the removal: it loses the
// product's settings, and goes when nothing else is left in it.
TEST_F(Store, RemovalLeavesAFileElsewhereWithoutTheProductsSettings) {
    const std::wstring folder = AppDataFolder();
    ASSERT_FALSE(folder.empty());
    const std::wstring path = JoinPath(folder, L"Zelvox.ini");
    // The install folder is the module's folder, so the data-folder file lies outside it.
    std::wstring installFolder = BesideIni();
    RemoveName(installFolder);
    const std::string noSave = "Global\\SaveSettings=0\r\nHKCU\\A\\B=1\r\n";
    const struct {
        const char* what;
        std::string content;
        std::optional<std::string> after;  // none: deleted
    } cases[] = {
        {"another program's entry stays",
         "HKCU\\Setup\\Links\\Desktop=1\r\nHKLM\\Capabilities\\X=\"y\"\r\nOther\\Kept=\"yes\"\r\n",
         SavedFile(
             {L"Global\\AppData=1", L"Global\\Integration=1", L"Global\\SaveSettings=1", L"Other\\Kept=\"yes\""})},
        {"nothing else is left", "HKCU\\Setup\\Links\\Desktop=1\r\nGlobal\\Integration=0\r\n", std::nullopt},
        {"a file not to be saved", noSave, noSave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case loads its own file from scratch.
        ResetSettingsStoreForTesting();
        // The result is ignored because after the first case the folder already exists.
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(WriteBytes(path, c.content));
        // Called only to load the file; the value is not checked.
        GetDword(L"Setup", L"Loads", 0);
        // An empty key path deletes the whole product tree for that root.
        EXPECT_TRUE(Succeeded(DeleteKeyTree(HKEY_CURRENT_USER, L"")));
        EXPECT_TRUE(Succeeded(DeleteKeyTree(HKEY_LOCAL_MACHINE, L"")));

        CloseSettingsFileForRemoval(installFolder);
        // Nothing writes it afterwards, not even the exit.
        EXPECT_FALSE(SaveSettingsFile());
        // Product entries go, other entries and Global values stay; a file left with only Global
        // values is deleted; a file not to be saved keeps its bytes.
        if (c.after) {
            EXPECT_EQ(ReadBytes(path), *c.after);
        } else {
            EXPECT_EQ(GetAttributes(path), INVALID_FILE_ATTRIBUTES);
        }
    }
}

TEST_F(Store, FailedSaveLeavesTheOldFileAsItWas) {
    const std::string old = "HKCU\\A\\B=1\r\n";
    for (const bool readOnly : {true, false}) {
        // Two ways of making the replacement fail.
        SCOPED_TRACE(readOnly ? "read-only" : "held open without delete sharing");
        UseIni(old);
        EXPECT_TRUE(Succeeded(SetDword(L"A", L"B", 2)));
        // Taken before the attempt, to compare afterwards.
        const std::set<std::wstring> before = NamesBesideIni();
        UniqueHandle holder;
        if (readOnly) {
            ASSERT_TRUE(SetFileAttributesW(BesideIni().c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            // The handle shares reading and writing but not deleting, so the file cannot be
            // replaced while it is open.
            holder.Reset(CreateFileW(BesideIni().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(holder.Valid());
        }
        EXPECT_FALSE(SaveSettingsFile());
        // Closing the handle frees the file for the retry.
        holder.Reset();
        // Clears read-only again so the retry can replace the file.
        SetFileAttributesW(BesideIni().c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(ReadBytes(BesideIni()), old);

        // Nothing of the attempt is left beside it.
        EXPECT_EQ(NamesBesideIni(), before);

        // Once the target is free again the save works.
        EXPECT_TRUE(SaveSettingsFile());
        EXPECT_EQ(ReadBytes(BesideIni()), SavedFile({L"Global\\AppData=1", L"Global\\Integration=1",
                                                     L"Global\\SaveSettings=1", L"HKCU\\A\\B=2"}));
    }
}

// Runs a copy of uninstall.exe beside a hand-written file: on exit it rewrites the file sorted, in
// UTF-16 LE, without the comment, with SaveSettings=3 saved as 1 and the code page 1252 "e" acute
// as U+00E9.
TEST(StoreAtExit, ProgramRunWithoutAJobRewritesTheIniFile) {
    ScratchFolder folder;
    const std::wstring program = folder / L"uninstall.exe";
    // The copy sits beside the file, so the copy finds it as the file beside its module.
    ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), program.c_str(), FALSE));
    // ANSI, unsorted, with a comment, an "e" acute in code page 1252 and a
    // global value out of range.
    ASSERT_TRUE(WriteBytes(folder / L"Zelvox.ini",
                           "; hand-written\r\n"
                           "HKCU\\Setup\\Name=\"Caf\xE9\"\r\n"
                           "Global\\SaveSettings=3\r\n"
                           "HKCU\\Setup\\Links\\Desktop=1\r\n"));
    // Waits up to 60 seconds with the scratch folder as working folder and expects exit code 0.
    EXPECT_EQ(RunAndWait(L"\"" + program + L"\" -noexplorer", 60000, folder.Path()), 0u);
    EXPECT_EQ(ReadBytes(folder / L"Zelvox.ini"),
              SavedFile({L"Global\\AppData=1", L"Global\\Integration=1", L"Global\\SaveSettings=1",
                         L"HKCU\\Setup\\Links\\Desktop=1", L"HKCU\\Setup\\Name=\"Caf\u00E9\""}));
}

namespace {

// Each test starts as the store's do, and without the product's folder
// under the user's application data.
class DataFolder : public Store {
protected:
    void SetUp() override {
        Store::SetUp();
        // A fatal assertion in SetUp skips the test body.
        ASSERT_FALSE(AppDataFolder().empty());
    }

    static std::wstring DefaultFolder() { return AppDataFolder(); }

    // Writes Paths\AppData under the product key with a raw type and byte count, so malformed
    // values can be stored.
    static void SetValue(DWORD type, const void* data, DWORD bytes) {
        RegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Paths", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  key.Out(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.Get(), L"AppData", 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    }

    // The byte count is passed apart from the text, so the terminator can be left out or the size
    // made odd.
    static void SetText(const std::wstring& text, DWORD bytes) { SetValue(REG_SZ, text.c_str(), bytes); }

    // The last fallback: the module's path without its file name.
    static std::wstring ProgramFolder() {
        std::wstring folder = GetModulePath();
        RemoveName(folder);
        return folder;
    }
};

}  // namespace

TEST_F(DataFolder, DefaultFolderOnlyWhenItExists) {
    std::wstring path;
    // The fixture removed the default folder, so there is none to report.
    EXPECT_FALSE(GetDefaultAppDataFolder(path));
    ASSERT_TRUE(CreateDirectoryW(DefaultFolder().c_str(), nullptr));
    EXPECT_TRUE(GetDefaultAppDataFolder(path));
    EXPECT_EQ(path, DefaultFolder());
}

TEST_F(DataFolder, FallsBackFromTheValueToTheDefaultToTheProgramFolder) {
    // No value and no default folder: the program's folder.
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());

    ScratchFolder scratch;
    const std::wstring missing = scratch / L"missing";
    // The value includes its terminator but names a folder that does not exist, so it is passed
    // over.
    SetText(missing, static_cast<DWORD>((missing.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());
    ASSERT_TRUE(CreateDirectoryW(DefaultFolder().c_str(), nullptr));
    EXPECT_EQ(GetAppDataFolder(), DefaultFolder());

    // An existing folder in the value wins over the default.
    SetText(scratch.Path(), static_cast<DWORD>((scratch.Path().size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(GetAppDataFolder(), scratch.Path());
}

// The value is whatever someone stored: it may lack its terminator, have an
// odd size or not be text at all.
TEST_F(DataFolder, ValueIsReadSafely) {
    ScratchFolder scratch;
    const std::wstring folder = scratch.Path();
    // The text alone, without a terminator.
    const DWORD textBytes = static_cast<DWORD>(folder.size() * sizeof(wchar_t));

    SetText(folder, textBytes);  // no terminator stored
    EXPECT_EQ(GetAppDataFolder(), folder);

    std::wstring padded = folder + L"x";
    // One byte more makes an odd size; the half character is dropped, leaving the folder.
    SetText(padded, textBytes + 1);  // half a character more
    EXPECT_EQ(GetAppDataFolder(), folder);

    // Expandable text with its terminator is taken like plain text.
    SetValue(REG_EXPAND_SZ, folder.c_str(), textBytes + 2);
    EXPECT_EQ(GetAppDataFolder(), folder);

    // Binary data is refused even though it holds the same text.
    SetValue(REG_BINARY, folder.c_str(), textBytes + 2);
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());
    const DWORD number = 7;
    SetValue(REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());
    // An empty value counts as none, and with the default folder absent the program's folder comes
    // back.
    SetValue(REG_SZ, L"", 0);
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());
}

// A settings file takes the product's settings, this one as well: the
// registry's value counts only without a file.
TEST_F(DataFolder, NamedByTheSettingsFileWhenThereIsOne) {
    ScratchFolder named, other;
    // The registry names an existing folder that the file entry below should override.
    SetText(other.Path(), static_cast<DWORD>((other.Path().size() + 1) * sizeof(wchar_t)));
    const std::wstring line = L"HKCU\\Paths\\AppData=\"" + named.Path() + L"\"";
    UseIni(SavedFile({line.c_str()}));
    EXPECT_EQ(GetAppDataFolder(), named.Path());

    // A file without the entry still overrides the registry value, leaving the program's folder.
    UseIni(SavedFile({L"HKCU\\Setup\\Name=\"x\""}));
    EXPECT_EQ(GetAppDataFolder(), ProgramFolder());
}
