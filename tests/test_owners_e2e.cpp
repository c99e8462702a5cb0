// The previous owners of the archive types, end to end with the real
// uninstall.exe: what setup records of them as it takes a type, and what the
// removal gives back, in which classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assocstate.h"
#include "removal.h"
#include "res/product.h"
#include "support.h"

namespace {

const wchar_t INSTALL_FOLDER[] = L"C:\\Apps\\Zelvox Owners";
// Where each root keeps its own classes; Wine shows the machine's alone
// through the merged view.
const wchar_t CLASSES[] = L"Software\\Classes\\";
const wchar_t ZIP_NEW_MENU[] = L".zip\\ShellNew";

// The removal, down to its script's end.
bool Removed(const Installation& installation) {
    return installation.Run(L"/S") == 0 && WaitUntilGone(installation.Folder());
}

std::optional<std::wstring> ClassOf(HKEY root, const std::wstring& extension) {
    return reg::ReadString(root, CLASSES + extension, L"");
}

class Owners : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        ClearIntegration();
        assoc::ClearAll();
        reg::Erase(HKEY_CURRENT_USER, CLASSES + std::wstring(L".zip"));
    }
};

}  // namespace

// A record stays only while the type is the archiver's: a type given back
// and chosen anew by the user is recorded with that choice when a later
// setup takes it again, and the removal gives it back to that choice.
TEST_F(Owners, ATypeTakenAgainGoesBackToTheOwnerOfThatMoment) {
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"First.Zip"));
    Installation installation(INSTALL_FOLDER);
    ASSERT_TRUE(installation.Made());

    ASSERT_EQ(installation.Run(L"-setup -s -initA11"), 0u);
    ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"Zelvox.ZIP");
    ASSERT_EQ(installation.Run(L"-setup -s -initA10"), 0u);
    ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"First.Zip");
    EXPECT_EQ(assoc::DescribeSaved(L".zip", HKEY_LOCAL_MACHINE), "Exist=none Type none ShellNew none");

    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"Chosen.Zip"));
    ASSERT_EQ(installation.Run(L"-setup -s -initA11"), 0u);
    ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"Zelvox.ZIP");
    EXPECT_EQ(assoc::DescribeSaved(L".zip", HKEY_LOCAL_MACHINE), "Exist=1 Type=Chosen.Zip ShellNew=");

    ASSERT_TRUE(Removed(installation));
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"Chosen.Zip");
}

// The previous owner's New-menu entry, with a binary "Data" and an
// "ItemName" to expand, comes back as it was once setup's own entry has
// stood in its place; a key that only setup's entry had goes.
TEST_F(Owners, APreviousOwnersNewMenuEntryComesBackWhole) {
    const BYTE data[] = {0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const wchar_t itemName[] = L"@%SystemRoot%\\system32\\zipfldr.dll,-10194";
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"Contoso.Zip"));
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, ZIP_NEW_MENU, L"Data", REG_BINARY, data, sizeof data), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, ZIP_NEW_MENU, L"ItemName", REG_EXPAND_SZ, itemName, sizeof itemName),
              ERROR_SUCCESS);
    const std::wstring newMenu = std::wstring(L"HKCR\\") + ZIP_NEW_MENU;
    const RegistryState before = KeyValues(newMenu);
    ASSERT_EQ(before.at(newMenu).values.size(), 2u);
    Installation installation(INSTALL_FOLDER);
    ASSERT_TRUE(installation.Made());

    ASSERT_EQ(installation.Run(L"-setup -s -initA11"), 0u);
    ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, ZIP_NEW_MENU, L"FileName"), installation.File(L"zipnew.dat"));
    ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".qex\\ShellNew", L"FileName"), installation.File(L"qexnew.dat"));

    ASSERT_TRUE(Removed(installation));
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"Contoso.Zip");
    EXPECT_EQ(RegistryChanges(before, KeyValues(newMenu)), std::set<std::wstring>{});
    EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, L".qex"));
}

// Setup takes a type in the machine's classes, from the machine's owner; a
// user's own class for it is the user's, and stays as the user had it
// through setup and removal.
TEST_F(Owners, AUsersOwnClassStaysTheUsers) {
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, CLASSES + std::wstring(L".zip"), L"", L"Machine.Zip"));
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, CLASSES + std::wstring(L".zip"), L"", L"Chosen.Zip"));
    Installation installation(INSTALL_FOLDER);
    ASSERT_TRUE(installation.Made());

    ASSERT_EQ(installation.Run(L"-setup -s -initA11"), 0u);
    EXPECT_EQ(ClassOf(HKEY_LOCAL_MACHINE, L".zip"), L"Zelvox.ZIP");
    EXPECT_EQ(ClassOf(HKEY_CURRENT_USER, L".zip"), L"Chosen.Zip");
    EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, CLASSES + std::wstring(ZIP_NEW_MENU)));
    EXPECT_EQ(assoc::DescribeSaved(L".zip", HKEY_LOCAL_MACHINE), "Exist=1 Type=Machine.Zip ShellNew=");

    ASSERT_TRUE(Removed(installation));
    EXPECT_EQ(ClassOf(HKEY_LOCAL_MACHINE, L".zip"), L"Machine.Zip");
    EXPECT_EQ(ClassOf(HKEY_CURRENT_USER, L".zip"), L"Chosen.Zip");
}
