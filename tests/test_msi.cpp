// The archiver installed and removed by a Windows Installer package, through
// the system's own msiexec: the package lays out the files and runs
// uninstall.exe for the integration after they are in place and for its
// removal before they go. The package is built with the tests
// (tests/msi/zelvox.wxs).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "assocstate.h"
#include "removal.h"
#include "setupbench.h"
#include "support.h"

namespace {

const wchar_t INSTALL_FOLDER[] = L"C:\\Program Files\\Zelvox";
// No "Uninstall.lst": the package removes its own files, and the
// registrations-only removal must not need the list.
const wchar_t* const PACKAGE_FILES[] = {L"uninstall.exe", L"Zelvox.exe", L"qexext.dll", L"qexext32.dll"};
const wchar_t INSTALLED_PROGRAMS_KEY[] = L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t CLSID_32[] = L"CLSID\\{3F27A4C0-27D9-4A6B-8C3A-0A4E6B7D9F15}";
const wchar_t CLSID_64[] = L"CLSID\\{3F27A4C0-51D9-4A6B-8C3A-0A4E6B7D9F15}";

std::wstring Installed(const std::wstring& name) { return std::wstring(INSTALL_FOLDER) + L"\\" + name; }

std::wstring PackagePath() { return BinDir() + L"\\msi\\zelvox.msi"; }

// Types that another program owns before the package comes, with the class
// the archiver gives them: the archive's own class, or none where setup
// leaves a type that another program owns with its owner.
struct OwnedType {
    const wchar_t* extension;
    const wchar_t* owner;
    const wchar_t* archiverClass;
};
const OwnedType OWNED_TYPES[] = {
    {L".zip", L"OtherApp.zip", L"Zelvox.ZIP"},
    {L".7z", L"Contoso.Archive", L"Zelvox"},
    {L".jar", L"Contoso.Q", nullptr},
};

std::string ClassOf(const wchar_t* extension) {
    return Narrow(reg::ReadString(HKEY_CLASSES_ROOT, extension, L"").value_or(L"(none)"));
}

// The integration's pieces that the package's setup writes: everything but
// the uninstall entry (the package has its own) and the shortcuts that the
// default choices leave out: the program groups only.
std::vector<std::string> PackageIntegration() {
    std::vector<std::string> names;
    for (const IntegrationKey& key : INTEGRATION_KEYS) {
        if (std::string(key.name) != "uninstall entry") names.push_back(key.name);
    }
    names.push_back("registered application");
    names.push_back("user program group");
    names.push_back("common program group");
    return names;
}

// msiexec's exit code, read on this side: Wine hands the host its low 8 bits
// only, and Windows Installer's codes (1603, 1619, 3010) need all of them.
DWORD Msiexec(const std::wstring& arguments) { return RunAndWait(L"msiexec " + arguments, 180000); }

std::wstring Lines(const std::set<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += line + L"\n";
    return text;
}

// What the registry holds now that it did not before, and what it lost:
// values, and keys that hold any. Keys left empty do not count: the removal
// leaves the empty parents that setup made (handler lists, "shellex",
// "ShellNew"), as every removal does. Nor does the Windows Installer's own
// record of packages, which it keeps once it has installed one.
std::set<std::wstring> Leftovers(const RegistryState& before, const RegistryState& after) {
    const std::set<std::wstring> changes = RegistryChanges(before, after);
    std::set<std::wstring> left;
    for (const std::wstring& change : changes) {
        if (change.rfind(L"+HKLM\\Software\\Classes\\Installer", 0) == 0) continue;
        const bool addedKey = change[0] == L'+' && change.find(L" [") == std::wstring::npos;
        if (addedKey) {
            const std::wstring below = change + L"\\", values = change + L" [";
            const bool holdsValues = std::any_of(changes.begin(), changes.end(), [&](const std::wstring& other) {
                return other.find(L" [") != std::wstring::npos &&
                       (other.rfind(below, 0) == 0 || other.rfind(values, 0) == 0);
            });
            if (!holdsValues) continue;
        }
        left.insert(change);
    }
    return left;
}

class MsiPackage : public ::testing::Test {
protected:
    void SetUp() override {
        Clear();
        for (const OwnedType& type : OWNED_TYPES) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, type.extension, L"", type.owner));
        }
        ASSERT_TRUE(Exists(PackagePath())) << Narrow(PackagePath());
    }
    void TearDown() override { Clear(); }
    static void Clear() {
        ClearIntegration();
        assoc::ClearAll();
        DeleteFolderTree(INSTALL_FOLDER);
    }
    assoc::ForeignClasses classes_;
};

}  // namespace

TEST_F(MsiPackage, InstallWritesTheIntegrationAndRemovalGivesEveryTypeBack) {
    const RegistryState before = TakeRegistryState();

    ASSERT_EQ(Msiexec(L"/i \"" + PackagePath() + L"\" /qn"), 0u);

    for (const wchar_t* name : PACKAGE_FILES) EXPECT_TRUE(Exists(Installed(name))) << Narrow(name);
    EXPECT_EQ(RemainingIntegration(), PackageIntegration());
    // Setup ran from the installed files, after they were in place: the
    // modules' classes name them where the package put them.
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, CLSID_64 + std::wstring(L"\\InProcServer32"), L""),
              Installed(L"qexext.dll"));
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, CLSID_32 + std::wstring(L"\\InProcServer32"), L"", KEY_WOW64_32KEY),
              Installed(L"qexext32.dll"));
    for (const OwnedType& type : OWNED_TYPES) {
        EXPECT_EQ(ClassOf(type.extension), Narrow(type.archiverClass ? type.archiverClass : type.owner))
            << Narrow(type.extension);
    }
    // The list of installed programs gains the package's entry, under its
    // product code, and none of the archiver's own.
    std::vector<std::wstring> entries;
    for (const std::wstring& change : RegistryChanges(before, TakeRegistryState())) {
        const bool key = change.find(L" [") == std::wstring::npos;
        if (key && change.rfind(std::wstring(L"+") + INSTALLED_PROGRAMS_KEY, 0) == 0) entries.push_back(change);
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].find(L"Zelvox"), std::wstring::npos) << Narrow(entries[0]);
    EXPECT_EQ(entries[0].substr(1 + std::wstring(INSTALLED_PROGRAMS_KEY).size(), 1), L"{") << Narrow(entries[0]);

    ASSERT_EQ(Msiexec(L"/x \"" + PackagePath() + L"\" /qn"), 0u);

    // The application paths went with the package, which owns them.
    EXPECT_EQ(RemainingIntegration(), std::vector<std::string>{});
    EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, CLSID_32, KEY_WOW64_32KEY));
    for (const OwnedType& type : OWNED_TYPES) {
        EXPECT_EQ(ClassOf(type.extension), Narrow(type.owner)) << Narrow(type.extension);
    }
    for (const wchar_t* name : PACKAGE_FILES) EXPECT_FALSE(Exists(Installed(name))) << Narrow(name);
    // The New-menu templates are setup's, written into the folder, which no
    // package names: the registrations-only removal takes them, and the
    // package's removal then takes the folder.
    EXPECT_FALSE(Exists(INSTALL_FOLDER)) << Narrow(Lines(FilesIn(INSTALL_FOLDER)));
    EXPECT_EQ(Narrow(Lines(Leftovers(before, TakeRegistryState()))), "");
}
