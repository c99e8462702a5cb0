/*
 * Tests how the uninstaller finds its texts: a language module mapped only for its resources, a
 * language file whose lines override texts by identifier name, and the program's own string table
 * as the last fallback. LanguageTest places the module and the file beside the test program and in
 * TearDown removes them, unloads the mapping, releases the language table and resets the layout,
 * so each test starts from the program alone. Further tests check that translated formats cannot
 * consume arguments they are not given, directly and in the uninstaller's warning box. Others
 * check the registry-named language folder and that texts asked for after ReleaseLanguage come
 * from the program.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lang/langfile.h"
#include "lang/text.h"
#include "res/product.h"
#include "res/resource.h"
#include "support.h"
#include "sys/handles.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

// The handle tag checked below differs when QEX_WINE_VERSION says winxp64.
bool RunsOnWindowsXp() {
    const char* version = std::getenv("QEX_WINE_VERSION");
    return version != nullptr && std::string(version) == "winxp64";
}

// Reads this program's own string table, bypassing module and file; the buffer starts empty so a
// failed load yields an empty string.
std::wstring ProgramText(UINT id) {
    wchar_t buffer[2048] = L"";
    LoadStringW(GetModuleHandleW(nullptr), id, buffer, 2048);
    return buffer;
}

// Goes through LoadResourceText, which the tests below expect to try the language file, then the
// module, then the program.
std::wstring ResourceText(UINT id) {
    wchar_t buffer[2048];
    return LoadResourceText(id, buffer, 2048);
}

// The test language module "qexlng.dll" and a language file beside the
// test program, where the program looks for them.
class LanguageTest : public ::testing::Test {
protected:
    // The module is unloaded before its file is deleted, and direction and process layout are
    // reset so a right-to-left case does not carry over to the next test.
    void TearDown() override {
        UnloadLanguageModule();
        DeleteFileW(modulePath_.c_str());
        DeleteFileW(languagePath_.c_str());
        ReleaseLanguageTable();
        SetRightToLeft(false);
        SetProcessDefaultLayout(0);
    }

    // FALSE lets the copy overwrite a module left from an earlier case.
    void InstallModule() { ASSERT_TRUE(CopyFileW((BinDir() + L"\\qexlng.dll").c_str(), modulePath_.c_str(), FALSE)); }

    void WriteLanguageFile(const std::string& body) {
        // Adds a title line and the ***messages*** header, so callers pass only identifier lines
        // or a direction line.
        ASSERT_TRUE(WriteBytes(languagePath_, "Test translation\r\n***messages***\r\n" + body));
    }

    const std::wstring modulePath_ = PathBesideModule(L"qexlng.dll");
    const std::wstring languagePath_ = PathBesideModule(L"uninstall.lng");
};

// Loading the module must change only where resources come from: ProgramInstance stays the
// executable, and unloading returns ResourceModule to it.
TEST_F(LanguageTest, ModuleIsMappedForItsResourcesOnly) {
    InstallModule();
    LoadLanguageModule(GetModuleHandleW(nullptr));
    ASSERT_NE(ResourceModule(), ProgramInstance());
    EXPECT_EQ(ProgramInstance(), GetModuleHandleW(nullptr));
    // Windows tags a module mapped as data in the handle's low bits: 2 for an
    // image resource, 1 for a plain data file. Neither is a loaded module.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ResourceModule()) & 3, RunsOnWindowsXp() ? 1u : 2u);
    EXPECT_EQ(GetModuleHandleW(L"qexlng.dll"), nullptr);
    // The dialogs and the icon must be found through the data mapping alone.
    for (const wchar_t* dialog : {L"SETUPDLG", L"DONEDLG", L"SETUPCONTEXTITEMS", L"RTL"}) {
        EXPECT_NE(FindResourceW(ResourceModule(), dialog, RT_DIALOG), nullptr) << Narrow(dialog);
    }
    EXPECT_NE(LoadIconW(ResourceModule(), L"QEXICON"), nullptr);

    UnloadLanguageModule();
    EXPECT_EQ(ResourceModule(), ProgramInstance());
}

TEST_F(LanguageTest, WithoutModuleTheProgramIsTheResourceModule) {
    LoadLanguageModule(GetModuleHandleW(nullptr));
    EXPECT_EQ(ResourceModule(), GetModuleHandleW(nullptr));
    EXPECT_EQ(ResourceText(IDS_UNINSTALLQEX), ProgramText(IDS_UNINSTALLQEX));
}

// The only test of this program that asks GetText: its cache lives as long
// as the process.
TEST_F(LanguageTest, TextsComeFromFileThenModuleThenProgram) {
    InstallModule();
    LoadLanguageModule(GetModuleHandleW(nullptr));
    WriteLanguageFile(
        "IDS_REBOOTREQUIRED Beim Neustart entfernt (Datei)\r\n"
        "IDS_CONTINUEUNINSTALL Weiter? (Datei)\r\n");
    LoadLanguageFile(L"uninstall.lng");

    // Without program text here, the fallback check below would pass on two empty strings.
    ASSERT_FALSE(ProgramText(IDS_HOMEURL).empty());
    // Order shown: the file wins for IDS_REBOOTREQUIRED, the module supplies IDS_UNINSTALLQEX,
    // neither has IDS_HOMEURL so the program's is used, and an id found nowhere gives an empty
    // string.
    EXPECT_EQ(ResourceText(IDS_REBOOTREQUIRED), L"Beim Neustart entfernt (Datei)");
    EXPECT_EQ(ResourceText(IDS_UNINSTALLQEX), L"Zelvox deinstallieren");
    EXPECT_EQ(ResourceText(IDS_HOMEURL), ProgramText(IDS_HOMEURL));
    EXPECT_EQ(ResourceText(9999), L"");

    // GetText caches: asking again must return the same pointer, not just equal text.
    const wchar_t* reboot = GetText(IDS_REBOOTREQUIRED);
    const wchar_t* caption = GetText(IDS_UNINSTALLQEX);
    EXPECT_STREQ(reboot, L"Beim Neustart entfernt (Datei)");
    EXPECT_EQ(GetText(IDS_REBOOTREQUIRED), reboot);
    EXPECT_EQ(GetText(IDS_UNINSTALLQEX), caption);

    // Texts handed out keep their wording; new ones come from the file or
    // the program.
    UnloadLanguageModule();
    EXPECT_EQ(GetText(IDS_UNINSTALLQEX), caption);
    EXPECT_STREQ(caption, L"Zelvox deinstallieren");
    // IDS_SETTINGSWARN was not asked for before the unload, so it now comes from the program; the
    // file, still loaded, still supplies IDS_CONTINUEUNINSTALL.
    EXPECT_EQ(std::wstring(GetText(IDS_SETTINGSWARN)), ProgramText(IDS_SETTINGSWARN));
    EXPECT_STREQ(GetText(IDS_CONTINUEUNINSTALL), L"Weiter? (Datei)");
}

// Without the module the :DIRECTION line decides; with it the result is right-to-left even against
// an LTR line or with none, and the process default layout must match.
TEST_F(LanguageTest, RightToLeftFromDirectionLineAndModule) {
    const struct {
        bool module;
        const char* direction;
        bool rightToLeft;
    } cases[] = {
        {false, ":DIRECTION LTR\r\n", false},
        {false, ":DIRECTION RTL\r\n", true},
        {true, ":DIRECTION LTR\r\n", true},
        {true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << " " << c.direction);
        // Reset per case, since TearDown runs only once after all of them.
        SetRightToLeft(false);
        SetProcessDefaultLayout(0);
        if (c.module) InstallModule();
        LoadLanguageModule(GetModuleHandleW(nullptr));
        WriteLanguageFile(c.direction);
        LoadLanguageFile(L"uninstall.lng");
        EXPECT_EQ(IsRightToLeft(), c.rightToLeft);
        DWORD layout = 0;
        ASSERT_TRUE(GetProcessDefaultLayout(&layout));
        EXPECT_EQ(layout, c.rightToLeft ? static_cast<DWORD>(LAYOUT_RTL) : 0u);
        UnloadLanguageModule();
        // Removed each pass so a case without the module really has none.
        DeleteFileW(modulePath_.c_str());
    }
}

// Only one path is passed, but the translated line asks for %s %s %d %s %n %p; the test expects
// the path once and everything from the second %s on kept as literal text.
TEST_F(LanguageTest, TranslatedFormatsCannotReachBeyondTheirArguments) {
    WriteLanguageFile("IDS_UNINSTALLSHOULDDELETE %s wurde nicht gel\xF6scht: %s %d %s %n %p\r\n");
    ReadLanguageFile(L"uninstall.lng");
    std::wstring message;
    FormatText(message, ResourceText(IDS_UNINSTALLSHOULDDELETE).c_str(), L"C:\\Zelvox\\uninstall.exe");
    // The conversions without an argument of their type stay as text.
    const std::wstring expected = L"C:\\Zelvox\\uninstall.exe wurde nicht gel\u00F6scht: %";
    EXPECT_EQ(message.substr(0, expected.size()), expected);
    // No second copy of the path after the prefix shows the extra %s did not reuse the one
    // argument.
    EXPECT_EQ(message.find(L"uninstall.exe", expected.size()), std::wstring::npos);
    EXPECT_NE(message.find(L"%n %p"), std::wstring::npos);
}

// The program's own warning, with a translation whose text asks for more
// than the one path it is given.
TEST_F(LanguageTest, WarningShowsAMalformedTranslationWithoutHarm) {
    // The uninstaller is copied into a scratch folder so its language file beside it is the one it
    // reads.
    ScratchFolder folder;
    const std::wstring program = folder / L"uninstall.exe";
    ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(WriteBytes(folder / L"uninstall.lng",
                           "***messages***\r\n"
                           "IDS_UNINSTALLCOMPLETED Fertig.\r\n"
                           "IDS_UNINSTALLSHOULDDELETE %s %s %d %s\r\n"));

    const StartedProgram started = StartProgram(L"\"" + program + L"\" -warning");
    ASSERT_TRUE(started.process);
    const HANDLE process = started.process.Get();

    // The message box, once it shows its text.
    struct Search {
        DWORD processId;
        HWND box;
        wchar_t text[1024];
    } search = {started.id, nullptr, L""};
    // Expected start: the completion text, a newline, the path for the first %s, then the literal
    // % of the second conversion.
    const std::wstring expected = L"Fertig.\n" + program + L" %";
    // Under load the box can be found before its text is in place: look again
    // until it reads as expected or the time is up.
    for (int i = 0; i < 300 && (search.box == nullptr || std::wstring(search.text).rfind(expected, 0) != 0); ++i) {
        Sleep(100);
        // Reset each pass so the loop condition judges only what this pass found.
        search.box = nullptr;
        EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto* s = reinterpret_cast<Search*>(parameter);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t name[16] = L"";
                GetClassNameW(window, name, 16);
                // Skips windows of other processes, windows that are not visible #32770 dialogs,
                // and boxes whose control 0xFFFF has no text yet.
                if (owner != s->processId || std::wstring(name) != L"#32770" || !IsWindowVisible(window) ||
                    GetDlgItemTextW(window, 0xFFFF, s->text, 1024) == 0) {
                    return TRUE;
                }
                s->box = window;
                // Returning FALSE stops the enumeration at the first match.
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
    }
    ASSERT_NE(search.box, nullptr);
    const std::wstring text = search.text;
    // Dismissing the box lets the uninstaller finish; exit code 0 then shows the malformed text
    // did no harm.
    PostMessageW(search.box, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    // Starts at 1 so a failed GetExitCodeProcess cannot pass as a zero exit code.
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_EQ(text.find(L"uninstall.exe", expected.size()), std::wstring::npos);
}

// SetUp creates the General key; TearDown closes it, deletes the whole product key and clears
// QEX_LANGUAGES.
class LanguageFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\General", 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, key_.Out(), nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        key_.Reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, PRODUCT_KEY);
        SetEnvironmentVariableW(L"QEX_LANGUAGES", nullptr);
    }
    // REG_EXPAND_SZ lets %QEX_LANGUAGES% be expanded; the byte count includes the terminating
    // null.
    void SetFolder(const std::wstring& folder) {
        ASSERT_EQ(RegSetValueExW(key_.Get(), L"LanguageFolder", 0, REG_EXPAND_SZ,
                                 reinterpret_cast<const BYTE*>(folder.c_str()),
                                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    RegKey key_;
    ScratchFolder folder_;
};

TEST_F(LanguageFolderTest, TheFolderNamedInTheRegistryHoldsTranslations) {
    ASSERT_TRUE(WriteBytes(folder_ / L"uninstall.lng", "x"));
    SetEnvironmentVariableW(L"QEX_LANGUAGES", folder_.Path().c_str());
    SetFolder(L"%QEX_LANGUAGES%");
    std::wstring found = L"unchanged";
    // The file present in the folder is found under the folder's path; qexlng.dll, not there, is
    // not found and found keeps its old value.
    EXPECT_TRUE(FindInLanguageFolder(L"C:\\Program Files\\Zelvox\\uninstall.lng", found));
    EXPECT_EQ(found, folder_ / L"uninstall.lng");
    found = L"unchanged";
    EXPECT_FALSE(FindInLanguageFolder(L"C:\\Program Files\\Zelvox\\qexlng.dll", found));
    EXPECT_EQ(found, L"unchanged");

    // As shipped, translations stay beside the program all the same.
    std::wstring path;
    RedirectToLanguageFolder(L"C:\\Program Files\\Zelvox\\uninstall.lng", path);
    EXPECT_EQ(path, L"C:\\Program Files\\Zelvox\\uninstall.lng");

    // With the value gone the lookup fails, though the file is still in the folder.
    RegDeleteValueW(key_.Get(), L"LanguageFolder");
    EXPECT_FALSE(FindInLanguageFolder(L"C:\\Program Files\\Zelvox\\uninstall.lng", found));
}

// Run in a process of its own by the test below: releasing the language
// cannot be undone. Nothing the program does needs a text after the release,
// but one asked for then is still the program's own, and stays valid.
TEST(TextsAfterRelease, DISABLED_ComeFromTheProgramAndStayValid) {
    const std::wstring first = GetText(IDS_ZELVOXARC);
    ASSERT_FALSE(first.empty());
    ReleaseLanguage();
    const UINT ids[] = {IDS_ZELVOXARC,      IDS_ZELVOXZIPARC, IDS_QEXRECVOL,  IDS_HOMEURL, IDS_ZELVOXDESC,
                        IDS_REBOOTREQUIRED, IDS_WHATSNEW,     IDS_ZELVOXHELP, IDS_QEXHELP};
    // All pointers are kept and compared only afterwards, so a later GetText call must not
    // invalidate an earlier one.
    std::vector<const wchar_t*> texts;
    for (UINT id : ids) texts.push_back(GetText(id));
    EXPECT_EQ(std::wstring(texts[0]), first);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(std::wstring(texts[i]), ProgramText(ids[i])) << i;
}

// Runs this executable again with only the disabled test enabled, so the irreversible release
// happens in a child process; an exit code of 0 means it passed.
TEST(TextsAfterRelease, ComeFromTheProgramAndStayValid) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(RunAndWait(std::wstring(L"\"") + self +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=TextsAfterRelease.DISABLED_*"),
              0u);
}

}  // namespace
