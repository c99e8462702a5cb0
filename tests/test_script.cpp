#include <gtest/gtest.h>

#include <string>

#include "removal.h"
#include "remove/script.h"
#include "res/product.h"
#include "support.h"
#include "sys/access.h"
#include "sys/diskfile.h"
#include "sys/environment.h"
#include "sys/handles.h"
#include "sys/log.h"
#include "sys/logfile.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

void SetTempFolderSetting(const std::wstring& value) {
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Paths", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              key.Out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.Get(), L"TempFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Every test starts and ends without the product's settings.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, PRODUCT_KEY); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, PRODUCT_KEY); }
};

// An empty folder: the script removes none.
std::string Script(const std::string& exe, const std::string& folder, const std::string& script, bool warning) {
    std::string text = "@echo off\r\n\"" + exe + "\" /wait\r\n";
    for (int i = 0; i < 5; ++i) {
        text += "del \"" + exe + "\" >nul 2>&1\r\n";
        if (!folder.empty()) text += "rd \"" + folder + "\" >nul 2>&1\r\n";
        text += "if not exist \"" + exe + "\" goto done\r\n";
    }
    text += ":done\r\n";
    if (warning) text += "if exist \"" + exe + "\" \"" + exe + "\" /warning\r\n";
    return text + "del \"" + script + "\" >nul 2>&1\r\n";
}

std::wstring SystemTemp() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length);
}

// What of the script there is in a folder: files and folders named
// "Qex$Uninstall*".
std::set<std::wstring> ScriptLeftovers(const std::wstring& folder) {
    std::set<std::wstring> names;
    for (const std::wstring& name : FilesIn(folder)) {
        if (name.compare(0, 13, L"Qex$Uninstall") == 0) names.insert(name);
    }
    return names;
}

bool WaitForNoLeftovers(const std::wstring& folder) {
    for (DWORD waited = 0; !ScriptLeftovers(folder).empty(); waited += 100) {
        if (waited >= 30000) return false;
        Sleep(100);
    }
    return true;
}

}  // namespace

TEST(RemovalScriptText, LiteralLinesOfAnInteractiveRun) {
    std::string text;
    ASSERT_TRUE(RemovalScriptText(L"C:\\Apps\\Zelvox\\uninstall.exe", L"C:\\Apps\\Zelvox",
                                  L"C:\\T\\Qex$Uninstall7.8.bat", 0, text));
    std::string block =
        "del \"C:\\Apps\\Zelvox\\uninstall.exe\" >nul 2>&1\r\n"
        "rd \"C:\\Apps\\Zelvox\" >nul 2>&1\r\n"
        "if not exist \"C:\\Apps\\Zelvox\\uninstall.exe\" goto done\r\n";
    EXPECT_EQ(text,
              "@echo off\r\n"
              "\"C:\\Apps\\Zelvox\\uninstall.exe\" /wait\r\n" +
                  block + block + block + block + block +
                  ":done\r\n"
                  "if exist \"C:\\Apps\\Zelvox\\uninstall.exe\" \"C:\\Apps\\Zelvox\\uninstall.exe\" /warning\r\n"
                  "del \"C:\\T\\Qex$Uninstall7.8.bat\" >nul 2>&1\r\n");
}

// A folder that is not a plain folder is named to the script as no folder:
// the script then deletes the program file and removes nothing else.
TEST(RemovalScriptText, NoFolderNoRd) {
    std::string text;
    ASSERT_TRUE(RemovalScriptText(L"C:\\Apps\\Zelvox\\uninstall.exe", L"", L"C:\\T\\Qex$Uninstall7.8.bat", 1, text));
    EXPECT_EQ(text, Script("C:\\Apps\\Zelvox\\uninstall.exe", "", "C:\\T\\Qex$Uninstall7.8.bat", false));
    EXPECT_EQ(text.find("rd "), std::string::npos);
}

// An administrator's junction or a volume mounted as the installation
// folder is no plain folder, judged by its own handle and not by where it
// leads; a plain folder beside it is one.
TEST(IsPlainFolder, OnlyAFolderItself) {
    ScratchFolder scratch;
    const std::wstring target = scratch / L"D-Apps-Zelvox";
    const std::wstring plain = scratch / L"Plain";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(scratch / L"file", "x"));
    ASSERT_TRUE(MakeFolderLink(scratch / L"Junction", target));
    EXPECT_TRUE(IsPlainFolder(plain));
    EXPECT_TRUE(IsPlainFolder(target));
    EXPECT_FALSE(IsPlainFolder(scratch / L"Junction"));
    EXPECT_FALSE(IsPlainFolder(scratch / L"file"));
    EXPECT_FALSE(IsPlainFolder(scratch / L"missing"));
    EXPECT_TRUE(RemoveFolderLink(scratch / L"Junction"));
}

TEST(RemovalScriptText, ExactPathsInTheOemCodePage) {
    // The test prefix runs with the US code pages: ANSI 1252, OEM 437.
    ASSERT_EQ(GetOEMCP(), 437u);
    struct Case {
        const char* title;
        std::wstring folder;
        int silentLevel;
        std::string folderBytes;  // as the script must spell it
        bool warning;
    };
    const Case cases[] = {
        {"silent level 1 has no warning line", L"C:\\Apps\\Zelvox", 1, "C:\\Apps\\Zelvox", false},
        {"level 2 warns like level 0", L"C:\\Apps\\Zelvox", 2, "C:\\Apps\\Zelvox", true},
        {"every percent sign doubled", L"C:\\Apps\\Zel%PATH%vox 100%", 1, "C:\\Apps\\Zel%%PATH%%vox 100%%", false},
        {"e acute as OEM 0x82, not ANSI 0xE9", L"C:\\Apps\\Zelvox \u00e9", 0, "C:\\Apps\\Zelvox \x82", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string exeBytes = c.folderBytes + "\\uninstall.exe";
        std::string text;
        ASSERT_TRUE(RemovalScriptText(c.folder + L"\\uninstall.exe", c.folder, L"C:\\T\\Qex$Uninstall1.2.bat",
                                      c.silentLevel, text));
        EXPECT_EQ(text, Script(exeBytes, c.folderBytes, "C:\\T\\Qex$Uninstall1.2.bat", c.warning));
    }
}

TEST(RemovalScriptText, NoScriptWithoutAnExactForm) {
    // Neither path exists, so there is no short form to fall back on: a
    // letter outside the code page, and one it would only approximate.
    for (const std::wstring folder : {L"C:\\Apps\\\u0416\u0443\u043a", L"C:\\Apps\\Zelvox \u0101"}) {
        std::string text = "untouched";
        EXPECT_FALSE(RemovalScriptText(folder + L"\\uninstall.exe", folder, L"C:\\T\\Qex$Uninstall1.2.bat", 0, text));
        EXPECT_FALSE(RemovalScriptText(L"C:\\Apps\\uninstall.exe", L"C:\\Apps", folder + L"\\x.bat", 0, text));
    }
}

TEST(RemovalScriptText, ShortFormForAFolderOutsideTheCodePage) {
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"\u0416\u0443\u043a \u0101";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(folder + L"\\uninstall.exe", "x"));
    std::string text;
    ASSERT_TRUE(RemovalScriptText(folder + L"\\uninstall.exe", folder, L"C:\\T\\Qex$Uninstall1.2.bat", 0, text));

    // The rd line names the same folder in letters the script can hold.
    const size_t start = text.find("rd \"") + 4;
    const std::string written = text.substr(start, text.find('"', start) - start);
    for (char c : written) EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80) << written;
    std::wstring wide(written.begin(), written.end());
    wchar_t longForm[MAX_PATH];
    ASSERT_NE(GetLongPathNameW(wide.c_str(), longForm, MAX_PATH), 0u) << written;
    EXPECT_EQ(std::wstring(longForm), folder);
}

TEST_F(ScriptTest, TempFolderSettingUsedOnlyWhenItsFolderExists) {
    ScratchFolder scratch;
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH), 0u);
    const std::wstring name = GetName(scratch.Path());
    SetTempFolderSetting(L"%TEMP%\\" + name);

    std::wstring path;
    TempFolder(path);
    EXPECT_EQ(path, std::wstring(temp) + L"\\" + name + L"\\");

    SetTempFolderSetting(L"%TEMP%\\" + name + L"-missing");
    TempFolder(path);
    EXPECT_EQ(path, SystemTemp());
    std::wstring system;
    SystemTempFolder(system);
    EXPECT_EQ(system, SystemTemp());
}

TEST_F(ScriptTest, ScriptDeletesProgramFolderAndItselfWithoutComspec) {
    ScratchFolder scratch;
    ASSERT_TRUE(CreateDirectoryW((scratch / L"temp").c_str(), nullptr));
    // A name that cmd would expand if the script left it as it is.
    const std::wstring folder = scratch / L"Zelvox %PATH% \u00e9";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring exe = folder + L"\\uninstall.exe";
    ASSERT_TRUE(CopyFileW(HolderPath().c_str(), exe.c_str(), FALSE));
    wchar_t savedComspec[MAX_PATH] = {}, savedCurrent[MAX_PATH] = {};
    GetEnvironmentVariableW(L"COMSPEC", savedComspec, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, savedCurrent);
    SetEnvironmentVariableW(L"COMSPEC", L"C:\\nowhere\\cmd.exe");

    StartRemovalScript(scratch / L"temp", exe, folder, 1);
    SetEnvironmentVariableW(L"COMSPEC", savedComspec);
    SetCurrentDirectoryW(savedCurrent);

    EXPECT_TRUE(WaitUntilGone(folder));
    // Nothing of the script stays: neither the file nor its folder.
    EXPECT_TRUE(WaitForNoLeftovers(scratch / L"temp")) << Narrow(*ScriptLeftovers(scratch / L"temp").begin());
}

// The installation folder is an administrator's junction: the script
// deletes the program file through it and leaves both the junction and its
// target, where an upgrade may be laid in at once.
TEST_F(ScriptTest, AJunctionAsTheFolderStaysWithItsTarget) {
    ScratchFolder scratch;
    ASSERT_TRUE(CreateDirectoryW((scratch / L"temp").c_str(), nullptr));
    const std::wstring target = scratch / L"D-Apps-Zelvox";
    const std::wstring junction = scratch / L"Zelvox";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(HolderPath().c_str(), (target + L"\\uninstall.exe").c_str(), FALSE));
    ASSERT_TRUE(MakeFolderLink(junction, target));
    wchar_t savedCurrent[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, savedCurrent);

    StartRemovalScript(scratch / L"temp", junction + L"\\uninstall.exe", junction, 1);
    SetCurrentDirectoryW(savedCurrent);

    EXPECT_TRUE(WaitUntilGone(target + L"\\uninstall.exe"));
    EXPECT_TRUE(WaitForNoLeftovers(scratch / L"temp"));
    EXPECT_TRUE(IsFolderLink(junction));
    EXPECT_TRUE(Exists(target));
    EXPECT_TRUE(RemoveFolderLink(junction));
}

TEST_F(ScriptTest, NoScriptLeftWhenAPathHasNoExactForm) {
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"\u0416\u0443\u043a-missing";
    StartRemovalScript(scratch.Path(), folder + L"\\uninstall.exe", folder, 0);
    EXPECT_EQ(ScriptLeftovers(scratch.Path()), std::set<std::wstring>{});
}

TEST(RemovalScriptText, NamesEndingInADotOrBlankGoOnlyInAnExactShortForm) {
    ScratchFolder scratch;
    const std::wstring accented = scratch / L"Zelvox \u00e9";
    ASSERT_TRUE(CreateDirectoryW(accented.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(accented + L"\\uninstall.exe", "x"));
    struct Case {
        const char* title;
        std::wstring folder;
        bool written;
    };
    // None of the first three exists, so none has a short form.
    const Case cases[] = {
        {"a dot at the end of the folder", L"C:\\Apps\\Zelvox.", false},
        {"a blank at the end of the folder", L"C:\\Apps\\Zelvox ", false},
        {"a dot at the end of a folder above", L"C:\\Apps.\\Zelvox", false},
        {"a letter beyond ASCII in an existing folder", accented, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::string text;
        EXPECT_EQ(RemovalScriptText(c.folder + L"\\uninstall.exe", c.folder, L"C:\\T\\Qex$Uninstall1.2.bat", 1, text),
                  c.written);
        // Whatever the console's code page, the script reads the same.
        for (char ch : text) EXPECT_TRUE(static_cast<unsigned char>(ch) < 0x80) << text;
    }
}

TEST(PrivateSecurity, AnElevatedProcessLabelsWhatItMakesHigh) {
    // Wine keeps no integrity labels on files and reads none back; this
    // reads the descriptor the removal hands to the system instead.
    if (!IsElevated()) GTEST_SKIP() << "this process runs without full rights";
    for (SecuredObject object : {SecuredObject::Folder, SecuredObject::File}) {
        const PrivateSecurity security(object);
        ASSERT_TRUE(security.Valid());
        BOOL present = FALSE, defaulted = FALSE;
        PACL sacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorSacl(security.Descriptor(), &present, &sacl, &defaulted));
        ASSERT_TRUE(present && sacl != nullptr && sacl->AceCount == 1);
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(sacl, 0, &entry));
        const auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(entry);
        EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
        EXPECT_EQ(label->Mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
        EXPECT_TRUE(IsWellKnownSid(const_cast<DWORD*>(&label->SidStart), WinHighLabelSid));
        const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        EXPECT_EQ(label->Header.AceFlags & inherit, object == SecuredObject::Folder ? inherit : 0);
    }
}

TEST_F(ScriptTest, ScriptLiesInAPrivateFolderThatGoesWithIt) {
    ScratchFolder scratch;
    const std::wstring temp = scratch / L"temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    const std::wstring folder = scratch / L"Zelvox";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // The program itself: "/wait" keeps the script waiting for two seconds.
    const std::wstring exe = folder + L"\\uninstall.exe";
    ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), exe.c_str(), FALSE));
    wchar_t savedCurrent[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, savedCurrent);

    StartRemovalScript(temp, exe, folder, 1);
    SetCurrentDirectoryW(savedCurrent);

    const std::set<std::wstring> made = FilesIn(temp);
    ASSERT_EQ(made.size(), 1u);
    const std::wstring scriptFolder = temp + L"\\" + *made.begin();
    const std::wstring script = scriptFolder + L"\\" + *made.begin() + L".bat";
    EXPECT_EQ(FilesIn(scriptFolder), std::set<std::wstring>{*made.begin() + L".bat"});
    EXPECT_EQ(OthersLetIn(scriptFolder), std::set<std::string>{});
    EXPECT_EQ(OthersLetIn(script), std::set<std::string>{});

    EXPECT_TRUE(WaitUntilGone(folder));
    EXPECT_TRUE(WaitUntilGone(scriptFolder));
    EXPECT_EQ(FilesIn(temp), std::set<std::wstring>{});
}

TEST_F(ScriptTest, AFolderEndingInADotIsRemovedAndNotItsNamesake) {
    ScratchFolder scratch;
    // Without its dot the folder's name is that of its neighbour, an empty
    // folder that an "rd" of the plain name would remove.
    const std::wstring folder = L"\\\\?\\" + scratch / L"Zelvox.";
    const std::wstring namesake = scratch / L"Zelvox";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(namesake.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(HolderPath().c_str(), (folder + L"\\uninstall.exe").c_str(), FALSE));
    wchar_t savedCurrent[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, savedCurrent);

    StartRemovalScript(scratch.Path(), scratch / L"Zelvox.\\uninstall.exe", scratch / L"Zelvox.", 1);
    SetCurrentDirectoryW(savedCurrent);

    EXPECT_TRUE(WaitUntilGone(folder));
    EXPECT_TRUE(Exists(namesake));
}

TEST_F(ScriptTest, NoScriptInATemporaryFolderSomeoneElseOwns) {
    ScratchFolder scratch;
    const std::wstring temp = scratch / L"theirs";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    // Wine shows a folder of another host user as owned by someone else.
    ASSERT_TRUE(StartHostTool("/bin/chown 65534", {temp}));
    for (DWORD waited = 0; OwnedByThisUser(temp) && waited < 10000; waited += 50) Sleep(50);
    ASSERT_FALSE(OwnedByThisUser(temp));
    const std::wstring folder = scratch / L"Zelvox";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(HolderPath().c_str(), (folder + L"\\uninstall.exe").c_str(), FALSE));

    StartRemovalScript(temp, folder + L"\\uninstall.exe", folder, 1);

    EXPECT_EQ(FilesIn(temp), std::set<std::wstring>{});
    EXPECT_TRUE(Exists(folder + L"\\uninstall.exe"));
}

TEST_F(ScriptTest, AnElevatedRemovalTakesTheSystemsTemporaryFolderWhateverTheUserSays) {
    if (!IsElevated()) GTEST_SKIP() << "this process runs without full rights";
    // TMP, TEMP and the TempFolder setting all lead through a link that the
    // user could switch once the script's folder is made.
    ScratchFolder scratch;
    const std::wstring target = scratch / L"target";
    const std::wstring link = scratch / L"link";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(MakeFolderLink(link, target));
    wchar_t savedTmp[MAX_PATH] = {}, savedTemp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", savedTmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", savedTemp, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", link.c_str());
    SetEnvironmentVariableW(L"TEMP", link.c_str());
    SetTempFolderSetting(link);

    std::wstring path;
    ScriptTempFolder(path);
    SetEnvironmentVariableW(L"TMP", savedTmp);
    SetEnvironmentVariableW(L"TEMP", savedTemp);
    RemoveFolderLink(link);

    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
    EXPECT_EQ(path, std::wstring(windows) + L"\\Temp\\");
}

namespace {

// The folder and the script that the swap puts in the script folder's place.
std::wstring swapVictim;
std::string swapScript;
std::wstring swapAside;
bool swapDone = false;

// Moves the script's folder aside and puts a link to the victim folder, which
// holds another script of the same name, in its place.
void SwapScriptFolder(const std::wstring& path) {
    swapAside = path + L".aside";
    swapDone = WriteBytes(swapVictim + L"\\" + GetName(path) + L".bat", swapScript) &&
               StartHostTool("/bin/mv", {path, swapAside}) && WaitUntilGone(path, 10000) &&
               MakeFolderLink(path, swapVictim);
}

// Moves the script's folder aside and leaves nothing in its place.
void MoveScriptFolderAway(const std::wstring& path) {
    swapAside = path + L".aside";
    swapDone = StartHostTool("/bin/mv", {path, swapAside}) && WaitUntilGone(path, 10000);
}

std::wstring CurrentFolderNow() {
    std::wstring path;
    GetCurrentFolder(path);
    return path;
}

}  // namespace

TEST_F(ScriptTest, AScriptFolderSwappedForALinkStartsNothing) {
    ScratchFolder scratch;
    const std::wstring temp = scratch / L"temp";
    swapVictim = scratch / L"victim";
    const std::wstring marker = scratch / L"ran.txt";
    const std::wstring folder = scratch / L"Zelvox";
    for (const std::wstring& made : {temp, swapVictim, folder}) ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(HolderPath().c_str(), (folder + L"\\uninstall.exe").c_str(), FALSE));
    swapScript = "echo ran > \"" + Narrow(marker) + "\"\r\n";
    swapDone = false;
    wchar_t savedCurrent[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, savedCurrent);

    SetScriptFolderHookForTesting(SwapScriptFolder);
    StartRemovalScript(temp, folder + L"\\uninstall.exe", folder, 1);
    SetScriptFolderHookForTesting(nullptr);
    // The path led into the victim folder; the run does not stay there.
    const std::wstring currentAfter = CurrentFolderNow();
    SetCurrentDirectoryW(savedCurrent);
    ASSERT_TRUE(swapDone);
    std::wstring system;
    ASSERT_TRUE(GetSystemFolder(system));
    EXPECT_TRUE(SameName(currentAfter, system)) << Narrow(currentAfter);

    // A started cmd would have run the other script within this time.
    Sleep(5000);
    EXPECT_FALSE(Exists(marker));
    const std::set<std::wstring> victims = FilesIn(swapVictim);
    EXPECT_EQ(victims.size(), 1u);
    EXPECT_TRUE(Exists(folder + L"\\uninstall.exe"));
    for (const std::wstring& name : FilesIn(temp)) {
        if (IsFolderLink(temp + L"\\" + name)) RemoveFolderLink(temp + L"\\" + name);
    }
}

// A script folder that cannot be entered starts nothing, and the log says
// why; the run stays in the folder it was in.
TEST_F(ScriptTest, AScriptFolderThatCannotBeEnteredStartsNothingAndIsLogged) {
    ScratchFolder scratch;
    const std::wstring temp = scratch / L"temp";
    const std::wstring folder = scratch / L"Zelvox";
    const std::wstring log = scratch / L"run.log";
    for (const std::wstring& made : {temp, folder}) ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(HolderPath().c_str(), (folder + L"\\uninstall.exe").c_str(), FALSE));
    swapDone = false;
    const std::wstring before = CurrentFolderNow();
    ASSERT_TRUE(OpenRunLog(log));

    SetScriptFolderHookForTesting(MoveScriptFolderAway);
    StartRemovalScript(temp, folder + L"\\uninstall.exe", folder, 1);
    SetScriptFolderHookForTesting(nullptr);
    const std::wstring after = CurrentFolderNow();
    CloseRunLog();
    if (after != before) {
        ASSERT_TRUE(SetCurrentFolder(before));
    }
    ASSERT_TRUE(swapDone);

    EXPECT_EQ(after, before);
    const std::string text = ReadBytes(log);
    const std::string refusal = "not started: " + Narrow(temp) + "\\Qex$Uninstall";
    EXPECT_NE(text.find(refusal), std::string::npos) << text;
    EXPECT_NE(text.find("could not be entered - error 2"), std::string::npos) << text;
    EXPECT_EQ(text.find("started in"), std::string::npos) << text;
    Sleep(3000);
    EXPECT_TRUE(Exists(folder + L"\\uninstall.exe"));
}

TEST_F(ScriptTest, TheProgramIsSetAsideUnderANameOfItsOwn) {
    ScratchFolder scratch;
    const std::wstring exe = scratch / L"uninstall.exe";
    ASSERT_TRUE(WriteBytes(exe, "program"));
    std::wstring renamed;
    ASSERT_TRUE(SetProgramAside(exe, renamed));

    const std::wstring prefix = scratch / (L"Qex$Removed" + std::to_wstring(GetCurrentProcessId()) + L".");
    EXPECT_EQ(renamed.compare(0, prefix.size(), prefix), 0) << Narrow(renamed);
    EXPECT_EQ(renamed.substr(renamed.size() - 4), L".exe");
    EXPECT_EQ(ReadBytes(renamed), "program");
    EXPECT_FALSE(Exists(exe));

    // Nothing to rename: no name to hand to a script.
    EXPECT_FALSE(SetProgramAside(exe, renamed));
    EXPECT_EQ(renamed, L"");
}
