#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assocstate.h"
#include "lang/text.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/associations.h"
#include "sys/access.h"

namespace {

using assoc::DescribeExtension;
using assoc::DescribeSaved;
using reg::ReadOnlyKey;

class AssociationsTest : public ::testing::Test {
protected:
    void SetUp() override { assoc::ClearAll(); }
    void TearDown() override { assoc::ClearAll(); }
    assoc::ForeignClasses classes_;
};

// Wine links the 32-bit view's "App Paths" to the native key, so that one
// write would show in both views. This replaces the link with a key of its
// own while it lives, and puts the link back afterwards.
class SeparateAppPathViews {
public:
    SeparateAppPathViews() {
        HKEY link = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WOW64_APP_PATHS, REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | DELETE, &link) !=
            ERROR_SUCCESS) {
            return;
        }
        wchar_t target[MAX_PATH];
        DWORD bytes = sizeof target;
        DWORD type = 0;
        using NtDeleteKeyFunction = LONG(NTAPI*)(HANDLE);
        const auto deleteKey = reinterpret_cast<NtDeleteKeyFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
        if (RegQueryValueExW(link, L"SymbolicLinkValue", nullptr, &type, reinterpret_cast<BYTE*>(target), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_LINK && deleteKey != nullptr && deleteKey(link) == 0) {
            target_.assign(target, bytes / sizeof(wchar_t));
        }
        RegCloseKey(link);
    }
    ~SeparateAppPathViews() {
        if (target_.empty()) return;
        reg::Erase(HKEY_LOCAL_MACHINE, WOW64_APP_PATHS);
        HKEY link = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, WOW64_APP_PATHS, 0, nullptr, REG_OPTION_CREATE_LINK,
                            KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target_.data()),
                           static_cast<DWORD>(target_.size() * sizeof(wchar_t)));
            RegCloseKey(link);
        }
    }
    SeparateAppPathViews(const SeparateAppPathViews&) = delete;
    SeparateAppPathViews& operator=(const SeparateAppPathViews&) = delete;
    bool Ok() const { return !target_.empty(); }

    static constexpr const wchar_t* WOW64_APP_PATHS =
        L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths";

private:
    std::wstring target_;
};

std::wstring ArchiverPath() { return assoc::BesideProgram(L"Zelvox.exe"); }

TEST_F(AssociationsTest, TakingAndGivingBackRestoresThePreviousOwner) {
    struct Case {
        const char* what;
        const wchar_t* extension;
        bool mainType;
        bool zipType;
        bool hasKey;
        const wchar_t* className;  // null: the key has no default value
        const wchar_t* templateName;
        bool nullFile;
        const char* saved;
    };
    const Case cases[] = {
        {"another program's class", L".tgz", false, false, true, L"Contoso.Archive", nullptr, false,
         "Exist=1 Type=Contoso.Archive ShellNew="},
        {"a class with a template file", L".cab", false, false, true, L"Contoso.Cabinet", L"C:\\Contoso\\new.cab",
         false, "Exist=1 Type=Contoso.Cabinet ShellNew=C:\\Contoso\\new.cab"},
        {"main type, a class with a template file", L".qex", true, false, true, L"Contoso.Q", L"C:\\Contoso\\new.q",
         false, "Exist=1 Type=Contoso.Q ShellNew=C:\\Contoso\\new.q"},
        {"ZIP type, a class with an empty-file entry", L".zip", false, true, true, L"Contoso.Zip", nullptr, true,
         "Exist=1 Type=Contoso.Zip ShellNew=*"},
        {"a key without a class", L".7z", false, false, true, nullptr, nullptr, false, "Exist=1 Type= ShellNew="},
        {"no key", L".tgz", false, false, false, nullptr, nullptr, false, "Exist=0 Type= ShellNew="},
        {"main type, no key", L".qex", true, false, false, nullptr, nullptr, false, "Exist=0 Type= ShellNew="},
        {"ZIP type, no key", L".zip", false, true, false, nullptr, nullptr, false, "Exist=0 Type= ShellNew="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        assoc::ClearAll();
        const std::wstring extension = c.extension;
        const std::wstring newMenu = extension + L"\\ShellNew";
        if (c.hasKey) {
            ASSERT_TRUE(reg::CreateKey(HKEY_CLASSES_ROOT, extension));
        }
        if (c.className) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, extension, L"", c.className));
        }
        if (c.templateName) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, newMenu, L"FileName", c.templateName));
        }
        if (c.nullFile) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, newMenu, L"NullFile", L""));
        }
        const std::string before = DescribeExtension(extension);

        std::string owned = std::string("class=") + (c.zipType ? "Zelvox.ZIP" : "Zelvox");
        if (c.mainType || c.zipType) {
            owned += " FileName=" + Narrow(assoc::BesideProgram(c.mainType ? L"qexnew.dat" : L"zipnew.dat")) +
                     " NullFile none";
        } else {
            owned += assoc::DescribeNewMenu(extension);
        }
        // A second run finds the extension owned and keeps the first record.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            EXPECT_TRUE(
                Succeeded(AssociateExtension(assoc::TypeOffering(c.mainType, c.zipType), extension, true, true)));
            EXPECT_EQ(DescribeExtension(extension), owned);
            EXPECT_EQ(DescribeSaved(extension), c.saved);
            EXPECT_EQ(DescribeSaved(extension, HKEY_LOCAL_MACHINE), c.saved);
        }

        // Given back, the type has no previous owner to record any more.
        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(c.mainType, c.zipType), extension, false, true)));
        EXPECT_EQ(DescribeExtension(extension), before);
        EXPECT_EQ(DescribeSaved(extension), "Exist=none Type none ShellNew none");
        EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, assoc::SavedStateKey(extension)));
    }
}

TEST_F(AssociationsTest, AKeyThatGainedSubkeysStaysWhenGivenBack) {
    EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), L".tgz", true, true)));
    ASSERT_EQ(DescribeSaved(L".tgz"), "Exist=0 Type= ShellNew=");
    ASSERT_TRUE(reg::CreateKey(HKEY_CLASSES_ROOT, L".tgz\\PersistentHandler"));

    EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), L".tgz", false, true)));
    EXPECT_EQ(DescribeExtension(L".tgz"), "class= FileName none NullFile none");
    EXPECT_TRUE(reg::Exists(HKEY_CLASSES_ROOT, L".tgz\\PersistentHandler"));
}

namespace {

// The extension ours, as setup left it, with records of its previous owner
// for the machine and for the user (none for a null class).
bool OursWithRecords(const std::wstring& extension, const wchar_t* machineType, const wchar_t* userType) {
    assoc::ClearAll();
    return reg::WriteString(HKEY_CLASSES_ROOT, extension, L"", L"Zelvox") &&
           (machineType == nullptr || assoc::WriteSaved(HKEY_LOCAL_MACHINE, extension, machineType)) &&
           (userType == nullptr || assoc::WriteSaved(HKEY_CURRENT_USER, extension, userType));
}

bool GzOursWithRecord(const wchar_t* savedType) { return OursWithRecords(L".gz", nullptr, savedType); }

}  // namespace

TEST_F(AssociationsTest, GivingBackFollowsOnlyAUsableRecord) {
    struct Case {
        const char* what;
        const wchar_t* savedType;  // null: no record at all
        const char* after;
    };
    const Case cases[] = {
        {"record naming the main class", L"Zelvox", "class= FileName none NullFile none"},
        {"record naming the ZIP class in other case", L"zelvox.zip", "class= FileName none NullFile none"},
        {"record naming the recovery-volume class", L"Zelvox.REV", "class= FileName none NullFile none"},
        {"record naming another program", L"Contoso.Archive", "class=Contoso.Archive FileName none NullFile none"},
        {"no record", nullptr, "class= FileName none NullFile none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(GzOursWithRecord(c.savedType));
        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), L".gz", false, true)));
        EXPECT_EQ(DescribeExtension(L".gz"), c.after);
    }
}

// The machine's record, which only administrators can write, comes first;
// the user's is followed only where the machine has none. A removal with full
// rights writes the machine's classes: from the machine's own record of them
// it gives back whatever the machine had; from any other record (the user's,
// or one an earlier version read through the merged view) never a class that
// runs the file, unless it is the extension's own. A class the machine lacks,
// or has only for one user, runs nothing and goes back.
TEST_F(AssociationsTest, AnElevatedRunGivesBackNoClassThatRunsTheFileButTheExtensionsOwn) {
    if (!IsElevated()) GTEST_SKIP() << "this process runs without full rights";
    struct Case {
        const wchar_t* extension;
        const wchar_t* machineType;  // null: no record
        const wchar_t* userType;
        const wchar_t* after;             // the class given back
        bool machinesOwnReading = false;  // the machine's record says it read the machine's classes
    };
    const Case cases[] = {
        // only the user's record, as an earlier version left it
        {L".gz", nullptr, L"exefile", L""},
        {L".gz", nullptr, L"BatFile", L""},
        {L".gz", nullptr, L"Microsoft.PowerShellScript.1", L""},
        {L".gz", nullptr, L"Msi.Package", L""},
        {L".gz", nullptr, L"lnkfile", L""},
        {L".gz", nullptr, L"jarfile", L""},
        {L".gz", nullptr, L"python.file", L""},
        {L".gz", nullptr, L"Python.NoConArchiveFile", L""},
        {L".gz", nullptr, L"txtfile", L"txtfile"},
        {L".gz", nullptr, L"exefile.old", L"exefile.old"},
        {L".gz", nullptr, L"Contoso.Missing", L"Contoso.Missing"},
        {L".gz", nullptr, L"Contoso.Archive\\shell", L""},
        {L".gz", nullptr, L"chm.file", L""},
        {L".gz", nullptr, L"sh_auto_file", L""},
        {L".gz", nullptr, L"RubyFile", L""},
        {L".gz", nullptr, L"rb_auto_file", L""},
        {L".gz", nullptr, L"Perl", L""},
        {L".gz", nullptr, L"pl_auto_file", L""},
        {L".gz", nullptr, L"JNLPFile", L""},
        {L".gz", nullptr, L"Microsoft.PowerShellConsole.1", L""},
        // opened in an editor: it runs nothing
        {L".gz", nullptr, L"Microsoft.PowerShellData.1", L"Microsoft.PowerShellData.1"},
        {L".gz", nullptr, L"Quill.Zip", L"Quill.Zip"},
        {L".jar", nullptr, L"jarfile", L"jarfile"},
        {L".jar", nullptr, L"JARFILE", L"JARFILE"},
        {L".jar", nullptr, L"exefile", L""},
        // the machine's record
        {L".gz", L"Contoso.Archive", L"jarfile", L"Contoso.Archive"},
        {L".gz", L"Contoso.Archive", L"exefile", L"Contoso.Archive"},
        {L".gz", L"Contoso.Archive", nullptr, L"Contoso.Archive"},
        {L".gz", L"exefile", L"Contoso.Archive", L""},
        {L".gz", L"chm.file", nullptr, L""},
        {L".jar", L"jarfile", L"Contoso.Archive", L"jarfile"},
        // the machine's own reading of its classes: what the machine had
        {L".gz", L"exefile", L"Contoso.Archive", L"exefile", true},
        {L".gz", L"chm.file", L"exefile", L"chm.file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.extension) + L" machine " + (c.machineType ? c.machineType : L"none") +
                            L" user " + (c.userType ? c.userType : L"none")));
        ASSERT_TRUE(OursWithRecords(c.extension, c.machineType, c.userType));
        if (c.machinesOwnReading) {
            ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, assoc::SavedStateKey(c.extension), L"MachineClasses", 1));
        }
        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), c.extension, false, true)));
        EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, c.extension, L""), c.after);
    }
}

// A record stays only while the type is the archiver's (a repair finds it
// owned: see above). A type that is not the archiver's when setup takes it
// records the owner it finds, over whatever an earlier record said, in
// either place. The user's key also holds the type's choice, which stays.
TEST_F(AssociationsTest, ATypeTakenAgainRecordsItsOwnerOfThatMoment) {
    struct Case {
        const char* what;
        HKEY recorded;  // where a stale record lies before setup; null: none
    };
    const Case cases[] = {
        {"the machine's", HKEY_LOCAL_MACHINE},
        {"the user's", HKEY_CURRENT_USER},
        {"none", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        assoc::ClearAll();
        ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".tgz", L"", L"Contoso.Archive"));
        ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, assoc::SavedStateKey(L".tgz"), L"Set", 1));
        if (c.recorded) {
            ASSERT_TRUE(assoc::WriteSaved(c.recorded, L".tgz", L"Contoso.Cabinet"));
            ASSERT_TRUE(reg::WriteString(c.recorded, assoc::SavedStateKey(L".tgz") + L"\\ShellNew", L"NullFile", L""));
        }

        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), L".tgz", true, true)));
        EXPECT_EQ(DescribeSaved(L".tgz", HKEY_LOCAL_MACHINE), "Exist=1 Type=Contoso.Archive ShellNew=");
        EXPECT_EQ(DescribeSaved(L".tgz"), "Exist=1 Type=Contoso.Archive ShellNew=");
        // No copy of a New-menu key the owner of now does not have.
        for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            EXPECT_FALSE(reg::Exists(root, assoc::SavedStateKey(L".tgz") + L"\\ShellNew"));
        }

        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), L".tgz", false, true)));
        EXPECT_EQ(DescribeExtension(L".tgz"), "class=Contoso.Archive FileName none NullFile none");
        EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, assoc::SavedStateKey(L".tgz"), L"Set"), DWORD{1});
    }
}

// Records go to the registry whatever settings file there is; an earlier
// version kept them in the settings file when one was in use.
TEST_F(AssociationsTest, ARecordAnEarlierVersionKeptInTheSettingsFileIsFollowed) {
    struct Case {
        const char* what;
        bool registryRecord;
        const char* after;
    };
    const Case cases[] = {
        {"only in the file", false, "class=Contoso.Archive FileName none NullFile none"},
        {"in the registry too, which wins", true, "class=Contoso.Cabinet FileName none NullFile none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(GzOursWithRecord(c.registryRecord ? L"Contoso.Cabinet" : nullptr));
        assoc::SettingsFileBesideProgram file(
            "HKCU\\Setup\\.gz\\Exist=1\r\nHKCU\\Setup\\.gz\\Type=\"Contoso.Archive\"\r\n");
        ASSERT_TRUE(file.Ok());
        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), L".gz", false, true)));
        EXPECT_EQ(DescribeExtension(L".gz"), c.after);
    }
}

TEST_F(AssociationsTest, OwnershipIgnoresLetterCase) {
    const std::wstring saved = assoc::SavedStateKey(L".tgz");
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".tgz", L"", L"ZELVOX.zip"));
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, saved, L"Exist", 1));
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, saved, L"Type", L"Contoso.Archive"));

    EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), L".tgz", true, true)));
    EXPECT_EQ(DescribeExtension(L".tgz"), "class=Zelvox FileName none NullFile none");
    EXPECT_EQ(DescribeSaved(L".tgz"), "Exist=1 Type=Contoso.Archive ShellNew none");

    EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), L".tgz", false, true)));
    EXPECT_EQ(DescribeExtension(L".tgz"), "class=Contoso.Archive FileName none NullFile none");
}

TEST_F(AssociationsTest, UntickingLeavesWhatIsNotOursAlone) {
    struct Case {
        const char* what;
        const wchar_t* extension;
        bool mainType;
        const wchar_t* className;  // null: no key
        const char* after;
        bool recordGoes = false;  // given back, the type needs no record
    };
    const Case cases[] = {
        {".ace still ours", L".ace", false, L"Zelvox", "class=Contoso.Ace FileName none NullFile=", true},
        {".ace of another program", L".ace", false, L"Contoso.Ace", "class=Contoso.Ace FileName none NullFile="},
        {".ace without a key", L".ace", false, nullptr, "no key"},
        {"main type of another program", L".qex", true, L"Contoso.Q", "class=Contoso.Q FileName none NullFile="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        assoc::ClearAll();
        const std::wstring extension = c.extension;
        const std::wstring saved = assoc::SavedStateKey(extension);
        if (c.className) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, extension, L"", c.className));
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, extension + L"\\ShellNew", L"NullFile", L""));
            // A record from an earlier time names the class to give back.
            ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, saved, L"Exist", 1));
            ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, saved, L"Type", L"Contoso.Ace"));
        }
        const std::string savedBefore = DescribeSaved(extension);

        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(c.mainType, false), extension, false, false)));
        EXPECT_EQ(DescribeExtension(extension), c.after);
        EXPECT_EQ(DescribeSaved(extension), c.recordGoes ? "Exist=none Type none ShellNew none" : savedBefore);
    }
}

TEST_F(AssociationsTest, AWithheldRegistryIsLeftAsItWas) {
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".qex", L"", L"Contoso.Q"));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".qex\\ShellNew", L"NullFile", L""));
    const std::string before = DescribeExtension(L".qex");
    assoc::SettingsFileBesideProgram file("Global\\Integration=0\r\nGlobal\\SaveSettings=0\r\n");
    ASSERT_TRUE(file.Ok());

    EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(true, false), L".qex", true, true)));
    EXPECT_EQ(DescribeExtension(L".qex"), before);
    // Nothing was taken, so nothing is recorded: not a previous owner that
    // could not be read, neither in the file nor in the registry.
    std::wstring type;
    GetStringValue(L"Setup\\.qex", L"Type", type, L"none");
    EXPECT_EQ(type, L"none");
    EXPECT_EQ(DescribeSaved(L".qex"), "Exist=none Type none ShellNew none");
    EXPECT_TRUE(Succeeded(RegisterAppPath(Act::Write)));
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1));
    EXPECT_TRUE(Succeeded(RegisterFileClasses(L"", L"")));
    EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, L"Zelvox"));
}

namespace {

// One run of setup's or the removal's association step, as a process of its
// own: globals is null when no settings file lies beside the program, else
// the file's "Global" lines; the file keeps what earlier runs wrote into it.
struct AssociationRun {
    const wchar_t* globals;
    bool associate;
};

std::string Utf16File(const std::wstring& text) {
    return "\xFF\xFE" + std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// What a saved file holds besides its "Global" lines.
std::wstring EntriesBesideTheGlobals(const std::string& bytes) {
    if (bytes.size() < 2) return L"";
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
    std::wstring kept;
    for (size_t start = 0, end; start < text.size(); start = end + 2) {
        end = std::min(text.find(L"\r\n", start), text.size());
        const std::wstring line = text.substr(start, end - start);
        if (line.compare(0, 7, L"Global\\") != 0) kept += line + L"\r\n";
    }
    return kept;
}

}  // namespace

// Setup records each extension's previous owner; the removal must find the
// record whatever settings file came, went or kept nothing between the two,
// and a setup that may not touch the registry must not write over it.
TEST_F(AssociationsTest, TheRecordIsFoundWhateverSettingsFileComesOrGoes) {
    struct Case {
        const char* what;
        std::vector<AssociationRun> runs;
    };
    const Case cases[] = {
        {"a settings file appears after setup", {{nullptr, true}, {L"", false}}},
        {"the settings file goes before the removal", {{L"", true}, {nullptr, false}}},
        {"the settings file keeps nothing",
         {{L"Global\\SaveSettings=0\r\n", true}, {L"Global\\SaveSettings=0\r\n", false}}},
        {"a setup with the registry withheld in between",
         {{L"", true}, {L"Global\\Integration=0\r\n", true}, {L"", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        assoc::ClearAll();
        ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".tgz", L"", L"Contoso.Archive"));
        std::wstring kept;
        for (const AssociationRun& run : c.runs) {
            std::optional<assoc::SettingsFileBesideProgram> file;
            ResetSettingsStoreForTesting();
            if (run.globals != nullptr) file.emplace(Utf16File(kept + run.globals));
            for (const wchar_t* extension : {L".tgz", L".7z"}) {
                EXPECT_TRUE(
                    Succeeded(AssociateExtension(assoc::TypeOffering(false, false), extension, run.associate, true)));
            }
            // The end of the process.
            SaveSettingsFile();
            const std::string saved = ReadBytes(assoc::BesideProgram(L"Zelvox.ini"));
            kept = run.globals != nullptr ? EntriesBesideTheGlobals(saved) : L"";
        }
        EXPECT_EQ(DescribeExtension(L".tgz"), "class=Contoso.Archive FileName none NullFile none");
        EXPECT_EQ(DescribeExtension(L".7z"), "no key");
    }
}

TEST_F(AssociationsTest, TypesAssociateEveryExtensionOfTheirRow) {
    const wchar_t* const extensions[] = {L".qex",  L".zip",  L".cab", L".arj",  L".lz",  L".tlz", L".lzh", L".lha",
                                         L".7z",   L".tar",  L".gz",  L".tgz",  L".uue", L".xxe", L".uu",  L".bz2",
                                         L".tbz2", L".bz",   L".tbz", L".jar",  L".iso", L".z",   L".taz", L".xz",
                                         L".txz",  L".zipx", L".zst", L".tzst", L".001"};
    const std::set<std::wstring> bz2Row = {L".bz2", L".tbz2", L".bz", L".tbz"};
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".tbz", L"", L"Contoso.Bzip"));
    const std::string foreign = "class=Contoso.Bzip FileName none NullFile none";

    SetupOptions options;
    for (bool& flag : options.associate) flag = true;
    options.associate[10] = false;
    options.shellExt = true;
    EXPECT_TRUE(Succeeded(AssociateTypes(options)));
    for (const std::wstring extension : extensions) {
        SCOPED_TRACE(Narrow(extension));
        std::string expected = "class=Zelvox FileName none NullFile none";
        if (extension == L".qex") {
            expected = "class=Zelvox FileName=" + Narrow(assoc::BesideProgram(L"qexnew.dat")) + " NullFile none";
        } else if (extension == L".zip") {
            expected = "class=Zelvox.ZIP FileName=" + Narrow(assoc::BesideProgram(L"zipnew.dat")) + " NullFile none";
        } else if (bz2Row.count(extension) != 0) {
            expected = extension == L".tbz" ? foreign : "no key";
        }
        EXPECT_EQ(DescribeExtension(extension), expected);
    }

    // The removal's request: every choice false.
    EXPECT_TRUE(Succeeded(AssociateTypes(SetupOptions{})));
    for (const std::wstring extension : extensions) {
        SCOPED_TRACE(Narrow(extension));
        EXPECT_EQ(DescribeExtension(extension), extension == L".tbz" ? foreign : "no key");
    }
}

TEST_F(AssociationsTest, AppPathIsWrittenInBothViews) {
    SeparateAppPathViews views;
    ASSERT_TRUE(views.Ok());
    ASSERT_TRUE(Succeeded(RegisterAppPath(Act::Write)));

    std::wstring folder = ArchiverPath();
    folder.resize(folder.rfind(L'\\'));
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_32KEY)}) {
        SCOPED_TRACE(view);
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, L"", view), ArchiverPath());
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, L"Path", view), folder);
    }
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, L"exe64"), ArchiverPath());
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_WOW64_32KEY));

    // The view is back to native for whatever is written next.
    EXPECT_TRUE(Succeeded(SetString(ProductKey(HKEY_LOCAL_MACHINE), L"probe", L"x")));
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, L"probe"), L"x");
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_WOW64_32KEY));
}

TEST_F(AssociationsTest, AppPathWithoutMachineRightsStopsAtTheFirstWrite) {
    SeparateAppPathViews views;
    ASSERT_TRUE(views.Ok());
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, L"", L"C:\\Old\\Zelvox.exe"));
    ReadOnlyKey locked(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1);
    ASSERT_TRUE(locked.Ok());

    EXPECT_EQ(RegisterAppPath(Act::Write).Error(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, L""), L"C:\\Old\\Zelvox.exe");
    EXPECT_FALSE(reg::ReadString(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, L"Path"));
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, KEY_WOW64_32KEY));
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
}

TEST_F(AssociationsTest, FileClassesOpenArchivesWithTheArchiver) {
    ASSERT_TRUE(Succeeded(RegisterFileClasses(L"", L"")));
    const std::wstring command = L"\"" + ArchiverPath() + L"\" \"%1\"";
    struct Expected {
        const wchar_t* className;
        UINT description;
        const wchar_t* iconSuffix;
    };
    const Expected classes[] = {{L"Zelvox", IDS_ZELVOXARC, L",0"},
                                {L"Zelvox.ZIP", IDS_ZELVOXZIPARC, L",0"},
                                {L"Zelvox.REV", IDS_QEXRECVOL, L",1"}};
    for (const Expected& e : classes) {
        SCOPED_TRACE(Narrow(e.className));
        const std::wstring name = e.className;
        EXPECT_NE(*GetText(e.description), L'\0');
        EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, name, L""), GetText(e.description));
        EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, name + L"\\shell\\open\\command", L""), command);
        EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, name + L"\\DefaultIcon", L""), ArchiverPath() + e.iconSuffix);
    }
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".rev", L""), L"Zelvox.REV");
}

// ".rev" goes to the archiver's recovery-volume class with every setup and
// back to its previous owner with the removal, as the association types do.
TEST_F(AssociationsTest, RecoveryVolumesGoBackToTheirPreviousOwner) {
    struct Case {
        const char* what;
        const wchar_t* before;            // null: no key
        bool recordless;                  // taken by an earlier version, which kept no record
        const wchar_t* claimedMeanwhile;  // another program's class after setup
        const char* saved;
        const char* after;
    };
    const Case cases[] = {
        {"another program's", L"Contoso.Rev", false, nullptr,
         "Exist=1 Type=Contoso.Rev ShellNew=", "class=Contoso.Rev FileName none NullFile none"},
        {"no key", nullptr, false, nullptr, "Exist=0 Type= ShellNew=", "no key"},
        {"taken without a record", nullptr, true, nullptr, "Exist=none Type none ShellNew none", "no key"},
        {"claimed by another program since", L"Contoso.Rev", false, L"Contoso.Parity",
         "Exist=1 Type=Contoso.Rev ShellNew=", "class=Contoso.Parity FileName none NullFile none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        assoc::ClearAll();
        if (c.before) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".rev", L"", c.before));
        }
        // A repair keeps the first record.
        for (int run = 1; run <= 2; ++run) ASSERT_TRUE(Succeeded(RegisterFileClasses(L"", L"")));
        ASSERT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".rev", L""), L"Zelvox.REV");
        if (c.recordless) {
            reg::Erase(HKEY_CURRENT_USER, PRODUCT_KEY);
            reg::Erase(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        }
        EXPECT_EQ(DescribeSaved(L".rev"), c.saved);
        EXPECT_EQ(DescribeSaved(L".rev", HKEY_LOCAL_MACHINE), c.saved);
        if (c.claimedMeanwhile) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".rev", L"", c.claimedMeanwhile));
        }

        EXPECT_TRUE(Succeeded(GiveBackRecoveryVolumes()));
        EXPECT_EQ(DescribeExtension(L".rev"), c.after);
    }
}

TEST_F(AssociationsTest, FileClassesKeepAnIconTheUserChose) {
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L"Zelvox\\DefaultIcon", L"", L"C:\\Icons\\mine.ico,3"));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L"Zelvox.ZIP\\DefaultIcon", L"", L""));

    ASSERT_TRUE(Succeeded(RegisterFileClasses(L"C:\\Theme\\archive.ico", L"C:\\Theme\\volume.ico")));
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L"Zelvox\\DefaultIcon", L""), L"C:\\Icons\\mine.ico,3");
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L"Zelvox.ZIP\\DefaultIcon", L""), L"C:\\Theme\\archive.ico");
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L"Zelvox.REV\\DefaultIcon", L""), L"C:\\Theme\\volume.ico");
}

TEST_F(AssociationsTest, FileClassesWithoutRightsWriteNothing) {
    ReadOnlyKey locked(HKEY_CLASSES_ROOT, L"Zelvox");
    ASSERT_TRUE(locked.Ok());

    EXPECT_EQ(RegisterFileClasses(L"", L"").Error(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_FALSE(reg::ReadString(HKEY_CLASSES_ROOT, L"Zelvox", L""));
    EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, L"Zelvox.ZIP"));
    EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, L".rev"));
}

namespace {

// Where each root keeps its own classes.
const wchar_t CLASSES[] = L"Software\\Classes\\";

// Keys of the user's own classes ("Software\Classes" of the user), gone
// before and after the object lives. Wine keeps them apart from the merged
// view, which is the machine's there.
class UserClasses {
public:
    explicit UserClasses(std::initializer_list<const wchar_t*> names) : names_(names) { Erase(); }
    ~UserClasses() { Erase(); }
    UserClasses(const UserClasses&) = delete;
    UserClasses& operator=(const UserClasses&) = delete;

private:
    void Erase() {
        for (const wchar_t* name : names_) reg::Erase(HKEY_CURRENT_USER, CLASSES + std::wstring(name));
    }
    std::vector<const wchar_t*> names_;
};

std::optional<std::wstring> MachineClass(const std::wstring& key, const std::wstring& value = L"") {
    return reg::ReadString(HKEY_LOCAL_MACHINE, CLASSES + key, value);
}
std::optional<std::wstring> UserClass(const std::wstring& key, const std::wstring& value = L"") {
    return reg::ReadString(HKEY_CURRENT_USER, CLASSES + key, value);
}

}  // namespace

// Setup writes the machine's classes and records the machine's previous
// owner, read from the machine's classes. The user's own class for a type is
// the user's: setup neither records it nor writes over it, and giving the
// type back leaves it as it is.
TEST_F(AssociationsTest, EachWriterOpensTheMachinesClassesAndLeavesTheUsersOwn) {
    UserClasses user({L".zip", L".rev", L"Zelvox", L"Zelvox.ZIP", L"Zelvox.REV"});
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, CLASSES + std::wstring(L".zip"), L"", L"Machine.Zip"));
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, CLASSES + std::wstring(L".zip"), L"", L"Chosen.Zip"));
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, CLASSES + std::wstring(L".zip\\ShellNew"), L"NullFile", L""));

    ASSERT_TRUE(Succeeded(RegisterFileClasses(L"", L"")));
    ASSERT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, true), L".zip", true, true)));
    EXPECT_EQ(MachineClass(L".zip"), L"Zelvox.ZIP");
    EXPECT_EQ(MachineClass(L".zip\\ShellNew", L"FileName"), assoc::BesideProgram(L"zipnew.dat"));
    EXPECT_EQ(MachineClass(L".rev"), L"Zelvox.REV");
    for (const wchar_t* name : {L"Zelvox", L"Zelvox.ZIP", L"Zelvox.REV"}) {
        EXPECT_TRUE(MachineClass(name + std::wstring(L"\\shell\\open\\command"))) << Narrow(name);
        EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, CLASSES + std::wstring(name))) << Narrow(name);
    }
    EXPECT_EQ(UserClass(L".zip"), L"Chosen.Zip");
    EXPECT_EQ(UserClass(L".zip\\ShellNew", L"NullFile"), L"");
    EXPECT_FALSE(UserClass(L".zip\\ShellNew", L"FileName"));
    EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, CLASSES + std::wstring(L".rev")));
    EXPECT_EQ(DescribeSaved(L".zip", HKEY_LOCAL_MACHINE), "Exist=1 Type=Machine.Zip ShellNew=");
    EXPECT_EQ(DescribeSaved(L".zip"), "Exist=1 Type=Machine.Zip ShellNew=");

    EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, true), L".zip", false, true)));
    EXPECT_TRUE(Succeeded(GiveBackRecoveryVolumes()));
    EXPECT_EQ(MachineClass(L".zip"), L"Machine.Zip");
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, CLASSES + std::wstring(L".zip\\ShellNew")));
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, CLASSES + std::wstring(L".rev")));
    EXPECT_EQ(UserClass(L".zip"), L"Chosen.Zip");
    EXPECT_EQ(UserClass(L".zip\\ShellNew", L"NullFile"), L"");
}

// An earlier version wrote through the merged view, and so into the user's
// own class key where the user had one. Such a key goes back to what the
// user's record names, in the user's classes, which open files for that
// user alone: no class is refused there. The machine's key, which the
// archiver does not have, stays.
TEST_F(AssociationsTest, ATypeTakenInTheUsersOwnClassesGoesBackThere) {
    UserClasses user({L".gz", L".tgz"});
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, CLASSES + std::wstring(L".gz"), L"", L"Contoso.Archive"));
    for (const wchar_t* extension : {L".gz", L".tgz"}) {
        ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, CLASSES + std::wstring(extension), L"", L"Zelvox"));
    }
    ASSERT_TRUE(assoc::WriteSaved(HKEY_CURRENT_USER, L".gz", L"chm.file"));
    ASSERT_TRUE(assoc::WriteSaved(HKEY_CURRENT_USER, L".tgz", L"", 0));

    for (const wchar_t* extension : {L".gz", L".tgz"}) {
        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, false), extension, false, true)));
    }
    EXPECT_EQ(UserClass(L".gz"), L"chm.file");
    EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, CLASSES + std::wstring(L".tgz")));
    EXPECT_EQ(MachineClass(L".gz"), L"Contoso.Archive");
    EXPECT_EQ(DescribeSaved(L".gz"), "Exist=none Type none ShellNew none");
}

// One removal gives back every type: a class refused from the user's record
// costs only its own extension, never the legitimate owner of another.
TEST_F(AssociationsTest, ARefusedClassLeavesTheLegitimateOneBesideIt) {
    if (!IsElevated()) GTEST_SKIP() << "this process runs without full rights";
    ASSERT_TRUE(OursWithRecords(L".gz", nullptr, L"sh_auto_file"));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"Zelvox.ZIP"));
    ASSERT_TRUE(assoc::WriteSaved(HKEY_CURRENT_USER, L".zip", L"Quill.Zip"));

    EXPECT_TRUE(Succeeded(AssociateTypes(SetupOptions{})));
    EXPECT_EQ(DescribeExtension(L".gz"), "class= FileName none NullFile none");
    EXPECT_EQ(DescribeExtension(L".zip"), "class=Quill.Zip FileName none NullFile none");
}

namespace {

bool WriteValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    return RegSetKeyValueW(root, path.c_str(), name, type, data, bytes) == ERROR_SUCCESS;
}

}  // namespace

// The previous owner's New-menu key comes back with every value as it was,
// whatever its type, where setup's own entry replaced it or stood beside it;
// a key setup made goes whole. Only the machine's own reading of its classes
// is copied back into them: a copy in the user's record, which anything
// running as the user may rewrite, could hold a command that runs for
// whoever uses the New menu.
TEST_F(AssociationsTest, APreviousOwnersNewMenuKeyComesBackWhole) {
    const BYTE data[] = {0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const wchar_t itemName[] = L"@%SystemRoot%\\system32\\zipfldr.dll,-10194";
    const wchar_t command[] = L"C:\\Contoso\\new.exe \"%1\"";
    struct Case {
        const char* what;
        bool ownerHasEntry;
        bool shellExt;         // setup's own entry replaces the owner's
        bool onlyUsersRecord;  // the machine's record gone, the user's rewritten to a command
    };
    const Case cases[] = {
        {"setup's entry in its place", true, true, false},
        {"no entry of setup's", true, false, false},
        {"no entry before", false, true, false},
        {"only the user's record", true, true, true},
    };
    const std::wstring newMenu = L".zip\\ShellNew";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        assoc::ClearAll();
        ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"Contoso.Zip"));
        if (c.ownerHasEntry) {
            ASSERT_TRUE(WriteValue(HKEY_CLASSES_ROOT, newMenu, L"Data", REG_BINARY, data, sizeof data));
            ASSERT_TRUE(WriteValue(HKEY_CLASSES_ROOT, newMenu, L"ItemName", REG_EXPAND_SZ, itemName, sizeof itemName));
        }
        const RegistryState before = KeyValues(L"HKCR\\" + newMenu);

        ASSERT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, true), L".zip", true, c.shellExt)));
        if (c.onlyUsersRecord) {
            reg::Erase(HKEY_LOCAL_MACHINE, assoc::SavedStateKey(L".zip"));
            const std::wstring copy = assoc::SavedStateKey(L".zip") + L"\\ShellNew";
            ASSERT_TRUE(WriteValue(HKEY_CURRENT_USER, copy, L"Command", REG_SZ, command, sizeof command));
        }
        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, true), L".zip", false, c.shellExt)));
        EXPECT_EQ(DescribeExtension(L".zip").substr(0, 16), "class=Contoso.Zi");
        if (c.onlyUsersRecord) {
            // What the user's record says of the entry beyond its file
            // name or empty file is not given to the machine's classes.
            EXPECT_EQ(RegistryChanges({}, KeyValues(L"HKCR\\" + newMenu)), std::set<std::wstring>{});
        } else {
            EXPECT_EQ(RegistryChanges(before, KeyValues(L"HKCR\\" + newMenu)), std::set<std::wstring>{});
        }
        EXPECT_EQ(reg::Exists(HKEY_CLASSES_ROOT, newMenu), c.ownerHasEntry && !c.onlyUsersRecord);
    }
}

}  // namespace
