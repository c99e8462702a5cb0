// What the real program leaves of itself in the registry: a silent setup and
// then a silent removal of the same installation, compared key by key with
// the registry before them. Nothing of ours may stay, empty or not, and
// nothing of anyone else's may go.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "removal.h"
#include "res/product.h"
#include "setupbench.h"
#include "support.h"

namespace {

const wchar_t FOLDER[] = L"C:\\Apps\\Zelvox Leftovers";
const char LIST[] =
    "Zelvox.exe\r\nqexext.dll\r\nqexext32.dll\r\nqexnew.dat\r\nzipnew.dat\r\nuninstall.exe\r\nUninstall.lst\r\n";
const wchar_t CLASSES[] = L"Software\\Classes\\";
const wchar_t MADE_RECORD[] = PRODUCT_KEY_TEXT L"\\Setup\\Created";
const wchar_t CAPABILITIES[] = PRODUCT_KEY_TEXT L"\\Capabilities";
// A handler key of another program's that stood, empty, before setup; setup
// puts its own drag-and-drop handlers below it.
const std::wstring OTHERS_KEY = std::wstring(CLASSES) + L"Drive\\shellex\\DragDropHandlers";

std::wstring File(const std::wstring& name) { return std::wstring(FOLDER) + L"\\" + name; }

DWORD RunInstalled(const std::wstring& arguments) {
    return RunAndWait(Quoted(File(L"uninstall.exe")) + L" " + arguments, 60000, FOLDER);
}

std::wstring Lines(const std::set<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += line + L"\n";
    return text;
}

// The archiver's files as an installer lays them out; the registry is put
// back as it was, and the folder is gone, when the test ends.
class Leftovers : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(L"C:\\Apps", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(CreateDirectoryW(FOLDER, nullptr));
        ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), File(L"uninstall.exe").c_str(), TRUE));
        ASSERT_TRUE(CopyFileW(HolderPath().c_str(), File(L"Zelvox.exe").c_str(), TRUE));
        for (const wchar_t* name : {L"qexext.dll", L"qexext32.dll"}) ASSERT_TRUE(WriteBytes(File(name), "stand-in"));
        ASSERT_TRUE(WriteBytes(File(L"Uninstall.lst"), LIST));
    }
    void TearDown() override {
        EXPECT_TRUE(WaitUntilGone(FOLDER));
        DeleteTree(FOLDER);
    }

    RegistryGuard guard_;
};

}  // namespace

// A setup into a prefix that has never seen the archiver makes the system
// classes' "shellex" keys, the drag-and-drop and property-sheet handler keys
// and the registered applications; the removal takes every one of them once
// it is empty, and keeps the key another program had.
TEST_F(Leftovers, NothingOfOursStaysAndAKeyThatStoodIsKept) {
    ASSERT_TRUE(reg::CreateKey(HKEY_LOCAL_MACHINE, OTHERS_KEY));
    for (const wchar_t* missing : {L"Software\\RegisteredApplications", L"Software\\Classes\\exefile\\shellex",
                                   L"Software\\Classes\\Folder\\shellex\\DragDropHandlers"}) {
        ASSERT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, missing)) << Narrow(missing);
    }
    const RegistryState before = TakeRegistryState();

    EXPECT_EQ(RunInstalled(L"-setup -s"), 0u);
    // Each key setup made on the way to its own is noted, and only those:
    // the handler key that stood is not.
    for (const std::wstring& made :
         {std::wstring(L"Software\\RegisteredApplications"),
          CLASSES + std::wstring(L"exefile\\shellex\\PropertySheetHandlers"),
          CLASSES + std::wstring(L"Folder\\shellex\\DragDropHandlers"), OTHERS_KEY + L"\\Zelvox"}) {
        EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, MADE_RECORD, made), 1u) << Narrow(made);
    }
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, MADE_RECORD, OTHERS_KEY), std::nullopt);
    EXPECT_EQ(RunInstalled(L"/S"), 0u);

    const std::set<std::wstring> changes = RegistryChanges(before, TakeRegistryState());
    EXPECT_TRUE(changes.empty()) << Narrow(Lines(changes));
    EXPECT_TRUE(reg::Exists(HKEY_LOCAL_MACHINE, OTHERS_KEY));
}

// With the settings in a file beside the program and the integration on, the
// capabilities that the registration names are in the registry beside it,
// never in the file; the removal takes both, and leaves nothing either.
TEST_F(Leftovers, CapabilitiesAreWhereTheRegistrationNamesThem) {
    ASSERT_TRUE(WriteBytes(File(L"Zelvox.ini"), "Global\\Integration=1\r\n"));
    const RegistryState before = TakeRegistryState();

    EXPECT_EQ(RunInstalled(L"-setup -s"), 0u);
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, L"Software\\RegisteredApplications", L"Zelvox"),
              std::optional<std::wstring>(CAPABILITIES));
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, CAPABILITIES, L"ApplicationDescription"),
              std::optional<std::wstring>(L"Zelvox"));
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, std::wstring(CAPABILITIES) + L"\\FileAssociations", L".zip"),
              std::optional<std::wstring>(L"Zelvox.ZIP"));
    const std::string settings = ReadBytes(File(L"Zelvox.ini"));
    EXPECT_EQ(settings.find(std::string("C\0a\0p\0a\0b\0i\0l\0i\0t\0i\0e\0s\0", 24)), std::string::npos);
    // The settings file took the user's choices.
    EXPECT_NE(settings.find(std::string("H\0K\0C\0U\0", 8)), std::string::npos);

    EXPECT_EQ(RunInstalled(L"/S"), 0u);
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, CAPABILITIES));
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, L"Software\\RegisteredApplications", L"Zelvox"), std::nullopt);
    const std::set<std::wstring> changes = RegistryChanges(before, TakeRegistryState());
    EXPECT_TRUE(changes.empty()) << Narrow(Lines(changes));
}
