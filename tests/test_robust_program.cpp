// The worst inputs of the robustness streams given to the real program:
// uninstall.exe in a folder of its own, beside a hostile language file or
// settings file, with the longest command line and "sfxcmd", and a silent
// removal with a hostile list and hostile registry values. Each run ends by
// itself, with exit code 0, and nothing outside its places changes.
#include <gtest/gtest.h>

#include <string>

#include "removal.h"
#include "res/product.h"
#include "robust.h"
#include "support.h"

namespace {

const wchar_t MARKER[] = L"***messages***";

// A copy of the program in a folder "Zelvox" of its own, and a folder beside
// it that no run may touch.
class ProgramCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), Exe().c_str(), TRUE));
        ASSERT_TRUE(CreateDirectoryW(outside_.c_str(), nullptr));
        ASSERT_TRUE(WriteBytes(outside_ + L"\\victim.txt", "victim"));
        robust::ListTree(outside_, L"", outsideBefore_);
    }
    void TearDown() override {
        std::map<std::wstring, std::string> outsideAfter;
        robust::ListTree(outside_, L"", outsideAfter);
        EXPECT_EQ(outsideAfter, outsideBefore_) << "the folder beside the installation changed";
        EXPECT_EQ(sentinel_.Changes({"ZELVOX", ".ZIP"}), "");
        ClearPendingDeletions();
    }

    std::wstring File(const std::wstring& name) const { return folder_ + L"\\" + name; }
    std::wstring Exe() const { return File(L"uninstall.exe"); }

    // Started from its own folder; the exit code, or -1 when it could not
    // start or had not ended after 60 seconds (a message box would wait for
    // ever).
    DWORD Run(const std::wstring& arguments) const {
        return RunAndWait(L"\"" + Exe() + L"\" " + arguments, 60000, folder_);
    }

    // The same with a command line whose first word is not the program, as
    // a starter may choose: the program must look for its own path in it.
    DWORD RunWithCommandLine(const std::wstring& commandLine) const {
        return RunAndWait(commandLine, 60000, folder_, Exe());
    }

    robust::Sentinel sentinel_;
    ScratchFolder root_{L"qexprog"};
    const std::wstring folder_ = root_ / L"Zelvox";
    const std::wstring outside_ = root_ / L"outside";
    std::map<std::wstring, std::string> outsideBefore_;
};

// Language files at the limits: the largest text read, as one line of
// escapes; a marker-laden file of random bytes; a marker with nothing after.
TEST_F(ProgramCopy, HostileLanguageFilesBesideTheProgram) {
    robust::Rng rng(41);
    std::string noise(1 << 20, '\0');
    for (char& b : noise) b = static_cast<char>(rng.Next());
    const std::string files[] = {
        "\xFF\xFE" + robust::Utf16Bytes(std::wstring(MARKER) + L"\r\n:STRINGS\r\nIDS_UNINSTALLQEX " +
                                        std::wstring(1100000, L'\\')),
        noise.substr(0, 5000) + "***messages***\r\n:DIALOG SETUPDLG\r\nSIZE 2147483647*2147483647\r\n" + noise,
        "\xFF\xFE" + robust::Utf16Bytes(MARKER),
    };
    for (const std::string& file : files) {
        ASSERT_TRUE(WriteBytes(File(L"uninstall.lng"), file));
        EXPECT_EQ(Run(L"-noexplorer"), 0u);
    }
}

// Settings files at the limits: a line of a megabyte, a byte-order mark
// before invalid text, NULs; the store writes such a file back whole.
TEST_F(ProgramCopy, HostileSettingsFilesBesideTheProgram) {
    const std::string files[] = {
        "HKCU\\Setup\\ShellExt=\"" + std::string(1 << 20, 'x') + "\"\r\nGlobal\\Integration=0\r\n",
        "\xEF\xBB\xBF\xC3\x28 HKCU\\X=1\r\n\x80\x81\r\nGlobal\\SaveSettings=1\r\n",
        "\xFF\xFE" + robust::Utf16Bytes(L"HKCU\\A=\"\xD800\"\r\n") + std::string(7, '\0') + "junk",
    };
    for (const std::string& file : files) {
        ASSERT_TRUE(WriteBytes(File(L"Zelvox.ini"), file));
        EXPECT_EQ(Run(L"-noexplorer"), 0u);
        const std::string written = ReadBytes(File(L"Zelvox.ini"));
        EXPECT_EQ(written.compare(0, 2, "\xFF\xFE"), 0) << "the settings file was not written back";
        EXPECT_NE(written.find(robust::Utf16Bytes(L"Global\\SaveSettings=1\r\n")), std::string::npos);
    }
}

// The longest command line and "sfxcmd" values around the 1,024 characters
// the program reads of it.
TEST_F(ProgramCopy, LongestCommandLineAndSfxcmd) {
    std::wstring blanks;
    while (blanks.size() < 32000) blanks += L"a ";
    EXPECT_EQ(Run(blanks + L" -noexplorer"), 0u);
    EXPECT_EQ(RunWithCommandLine(blanks + L" -noexplorer"), 0u);

    for (size_t length : {1023, 1024, 1025, 40000}) {
        std::wstring sfxcmd = L"-s -extall ";
        while (sfxcmd.size() < length) sfxcmd += L"\"-setup\" ";
        sfxcmd.resize(length);
        SetEnvironmentVariableW(L"sfxcmd", sfxcmd.c_str());
        EXPECT_EQ(Run(L"-noexplorer"), 0u) << length;
    }
    SetEnvironmentVariableW(L"sfxcmd", nullptr);
}

// A silent removal with a list that reaches outside, a previous owner of
// 100,000 characters and a temporary folder of odd references: the program
// and its folder go, the outside stays, and ".zip" is no longer the
// archiver's.
TEST_F(ProgramCopy, SilentRemovalWithHostileListAndRegistry) {
    const std::string victim = Narrow(outside_ + L"\\victim.txt");
    std::string list = "..\\outside\\victim.txt\r\n" + victim + "\r\n\\\\?\\" + victim + "\r\n" +
                       std::string(5000, 'L') + "\r\n\x81\x8D\x8F\r\n" + "a.txt\r\nuninstall.exe\r\nUninstall.lst\r\n";
    ASSERT_TRUE(WriteBytes(File(L"Uninstall.lst"), list));
    ASSERT_TRUE(WriteBytes(File(L"a.txt"), "listed"));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"Zelvox.ZIP"));
    ASSERT_TRUE(
        reg::WriteString(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Setup\\.zip", L"Type", std::wstring(100000, L'T')));
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Paths", L"TempFolder",
                                 L"%QEXFUZZ_NONE%\\..\\%TEMP%%%"));

    EXPECT_EQ(Run(L"/S"), 0u);
    EXPECT_TRUE(WaitUntilGone(folder_)) << "the installation folder stayed";
    EXPECT_NE(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L"").value_or(L""), L"Zelvox.ZIP");
    EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, PRODUCT_KEY));
    reg::Erase(HKEY_CLASSES_ROOT, L".zip");
}

}  // namespace
