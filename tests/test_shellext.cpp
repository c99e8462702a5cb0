// Registration of the two shell-extension modules and of the application,
// read back from the real registry in both views.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "regstate.h"
#include "res/product.h"
#include "setup/shellext.h"
#include "support.h"
#include "sys/handles.h"
#include "sys/paths.h"
#include "sys/version.h"

namespace {

struct Module {
    const wchar_t* file;
    std::wstring classId;
    std::wstring handler;
    REGSAM view;  // where its class entries belong
    REGSAM otherView;
};

const Module MODULE32 = {L"qexext32.dll", L"{3F27A4C0-27D9-4A6B-8C3A-0A4E6B7D9F15}", L"Zelvox32", KEY_WOW64_32KEY,
                         KEY_WOW64_64KEY};
const Module MODULE64 = {L"qexext.dll", L"{3F27A4C0-51D9-4A6B-8C3A-0A4E6B7D9F15}", L"Zelvox", KEY_WOW64_64KEY,
                         KEY_WOW64_32KEY};
const Module* const MODULES[] = {&MODULE32, &MODULE64};

const wchar_t APPROVED_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const wchar_t REGISTERED_APPLICATIONS_KEY[] = L"Software\\RegisteredApplications";

struct Entry {
    std::wstring key;
    std::wstring value;
    std::wstring data;
};

// The COM class entries of one module: the class's default description, its in-process server path
// beside the test program, and the apartment threading model. The last two share one key, so
// ExpectNoKeys checks that key twice, which does no harm.
std::vector<Entry> ClassEntries(const Module& m) {
    const std::wstring key = L"CLSID\\" + m.classId;
    return {{key, L"", L"Zelvox"},
            {key + L"\\InProcServer32", L"", PathBesideModule(m.file)},
            {key + L"\\InProcServer32", L"ThreadingModel", L"Apartment"}};
}

// Property-sheet and drag-and-drop handlers of one module.
std::vector<Entry> HandlerEntries(const Module& m) {
    // The property-sheet keys are named by class id and have an empty default value. The
    // drag-and-drop keys are named by the module's handler name and hold the class id as their
    // default value. The tests expect these for both modules, even when a module's file is absent.
    return {{L"Zelvox\\shellex\\PropertySheetHandlers\\" + m.classId, L"", L""},
            {L"Zelvox.ZIP\\shellex\\PropertySheetHandlers\\" + m.classId, L"", L""},
            {L"exefile\\shellex\\PropertySheetHandlers\\" + m.classId, L"", L""},
            {L"Folder\\shellex\\DragDropHandlers\\" + m.handler, L"", m.classId},
            {L"Drive\\shellex\\DragDropHandlers\\" + m.handler, L"", m.classId}};
}

// Same split as HandlerEntries: keys under the two program classes are named by class id, and the
// keys for all files, folders and shortcut files are named by handler and point to the class id.
std::vector<Entry> ContextMenuEntries(const Module& m) {
    return {{L"Zelvox\\shellex\\ContextMenuHandlers\\" + m.classId, L"", L""},
            {L"Zelvox.ZIP\\shellex\\ContextMenuHandlers\\" + m.classId, L"", L""},
            {L"*\\shellex\\ContextMenuHandlers\\" + m.handler, L"", m.classId},
            {L"Folder\\shellex\\ContextMenuHandlers\\" + m.handler, L"", m.classId},
            {L"lnkfile\\shellex\\ContextMenuHandlers\\" + m.handler, L"", m.classId}};
}

// Shared by both modules: the 64-bit one, written second, is named.
const std::vector<Entry> DROP_ENTRIES = {{L"Zelvox\\shellex\\DropHandler", L"", MODULE64.classId},
                                         {L"Zelvox.ZIP\\shellex\\DropHandler", L"", MODULE64.classId}};

// Each value is read through the given view, where 0 means the default view, and compared as an
// optional. A missing value reads as nullopt, so it fails rather than passing as an empty string.
void ExpectEntries(const std::vector<Entry>& entries, REGSAM view = 0) {
    for (const Entry& e : entries) {
        EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, e.key, e.value, view), std::optional<std::wstring>(e.data))
            << Narrow(e.key) << " " << Narrow(e.value);
    }
}

// Only each key's existence is checked, not its value or data, so an entry whose key is still
// there fails even if its data changed.
void ExpectNoKeys(const std::vector<Entry>& entries, REGSAM view = 0) {
    for (const Entry& e : entries) EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, e.key, view)) << Narrow(e.key);
}

// The preset version is what the code under test sees. CleanUp resets it so that it does not carry
// into later tests.
void SetWindows11() { PresetWindowsVersionForTesting(10, 0, 22631, L"Microsoft Windows 11 Pro"); }

// Only the shell extension is switched on; every other option keeps its default. legacyMenu asks
// for the classic context-menu handlers.
SetupOptions ShellExtension(bool legacyMenu = false) {
    SetupOptions options;
    options.shellExt = true;
    options.legacyMenu = legacyMenu;
    return options;
}

class ShellExtTest : public testing::Test {
protected:
    // Cleaning before as well as after means a test that stopped part way leaves nothing behind
    // for the next test.
    void SetUp() override { CleanUp(); }
    void TearDown() override { CleanUp(); }

    // Return values are not checked, because most of these keys, values and files are normally
    // absent. Class entries are erased in both views, while handler keys are erased only in the
    // default view.
    static void CleanUp() {
        for (const wchar_t* fileClass : {L"Zelvox", L"Zelvox.ZIP"}) reg::Erase(HKEY_CLASSES_ROOT, fileClass);
        for (const Module* m : MODULES) {
            for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
                reg::Erase(HKEY_CLASSES_ROOT, L"CLSID\\" + m->classId, view);
            }
            for (const auto& entries : {HandlerEntries(*m), ContextMenuEntries(*m)}) {
                for (const Entry& e : entries) reg::Erase(HKEY_CLASSES_ROOT, e.key);
            }
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, APPROVED_KEY, m->classId.c_str());
            // The module files decide which modules count as present in the module-files test, so
            // they must not survive from one test to the next.
            DeleteFileW(PathBesideModule(m->file).c_str());
        }
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, REGISTERED_APPLICATIONS_KEY, L"Zelvox");
        reg::Erase(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        ResetWindowsVersionForTesting();
    }

    // An empty file is enough for a module to count as present. An ASSERT failure here returns
    // only from this helper; the calling test keeps running.
    static void PutModule(const Module& m) { ASSERT_TRUE(WriteBytes(PathBesideModule(m.file), "")); }
};

struct ModuleFilesCase {
    bool has32;
    bool has64;
};

class ShellExtModuleFilesTest : public ShellExtTest, public testing::WithParamInterface<ModuleFilesCase> {};

// Writes with some mix of module files present. The class entries must follow the files, while the
// handlers and approvals are expected for both modules whatever files exist.
TEST_P(ShellExtModuleFilesTest, ClassEntriesOnlyForPresentModulesHandlersForBoth) {
    if (GetParam().has32) PutModule(MODULE32);
    if (GetParam().has64) PutModule(MODULE64);
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Write, ShellExtension())));

    for (const Module* m : MODULES) {
        SCOPED_TRACE(Narrow(m->handler));
        // The module is identified by pointer comparison with the constants, which picks which
        // case flag applies to it.
        const bool present = m == &MODULE32 ? GetParam().has32 : GetParam().has64;
        if (present) {
            ExpectEntries(ClassEntries(*m), m->view);
        } else {
            ExpectNoKeys(ClassEntries(*m), m->view);
        }
        // Whether or not the module is present, its class must never appear in the other view.
        ExpectNoKeys(ClassEntries(*m), m->otherView);
        ExpectEntries(HandlerEntries(*m));
        ExpectEntries(ContextMenuEntries(*m));
        // The approval value is expected for each module, even when that module's file is missing.
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, APPROVED_KEY, m->classId),
                  std::optional<std::wstring>(L"Zelvox shell extension"));
    }
    ExpectEntries(DROP_ENTRIES);
}

// Three cases: both modules present, only the 64-bit one, and neither. A 32-bit module alone is
// not covered.
INSTANTIATE_TEST_SUITE_P(Files, ShellExtModuleFilesTest,
                         testing::Values(ModuleFilesCase{true, true}, ModuleFilesCase{false, true},
                                         ModuleFilesCase{false, false}));

struct ContextMenuCase {
    bool windows11;
    bool legacyMenu;
    bool expected;
};

class ShellExtContextMenuTest : public ShellExtTest, public testing::WithParamInterface<ContextMenuCase> {};

TEST_P(ShellExtContextMenuTest, ClassicHandlersOnWindows11OnlyOnRequest) {
    // The first write asks for the classic menu, so the context-menu handlers exist before the
    // write under test. A case that expects none therefore checks their removal, not only that
    // they are not written.
    if (GetParam().windows11) SetWindows11();
    // An earlier setup that asked for the classic menu.
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Write, ShellExtension(true))));
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Write, ShellExtension(GetParam().legacyMenu))));

    for (const Module* m : MODULES) {
        if (GetParam().expected) {
            ExpectEntries(ContextMenuEntries(*m));
        } else {
            ExpectNoKeys(ContextMenuEntries(*m));
        }
        ExpectEntries(HandlerEntries(*m));
    }
    ExpectEntries(DROP_ENTRIES);
}

// Only Windows 11 without a request leaves the classic handlers out; on an earlier version they
// are written whatever legacyMenu says.
INSTANTIATE_TEST_SUITE_P(Versions, ShellExtContextMenuTest,
                         testing::Values(ContextMenuCase{false, false, true}, ContextMenuCase{false, true, true},
                                         ContextMenuCase{true, false, false}, ContextMenuCase{true, true, true}));

TEST_F(ShellExtTest, RemovalDeletesWhatItWroteButNoKeyWithSubkeys) {
    PutModule(MODULE32);
    PutModule(MODULE64);
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Write, ShellExtension())));
    // Another program's handler below one of ours keeps that key alive.
    const std::wstring kept = L"Folder\\shellex\\DragDropHandlers\\Zelvox";
    // kept is MODULE64's drag-and-drop entry under Folder. For MODULE32 no handler entry matches
    // it.
    ASSERT_TRUE(reg::CreateKey(HKEY_CLASSES_ROOT, kept + L"\\Other"));

    // Removal is called with default options, so it does not depend on which options were written.
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Remove, SetupOptions())));

    for (const Module* m : MODULES) {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) ExpectNoKeys(ClassEntries(*m), view);
        for (const Entry& e : HandlerEntries(*m)) {
            // Exactly one handler key may survive: the one that has a foreign subkey below it.
            EXPECT_EQ(reg::Exists(HKEY_CLASSES_ROOT, e.key), e.key == kept) << Narrow(e.key);
        }
        ExpectNoKeys(ContextMenuEntries(*m));
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, APPROVED_KEY, m->classId), std::nullopt);
    }
    ExpectNoKeys(DROP_ENTRIES);
    EXPECT_TRUE(reg::Exists(HKEY_CLASSES_ROOT, kept + L"\\Other"));
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, REGISTERED_APPLICATIONS_KEY, L"Zelvox"), std::nullopt);
    // Removal also takes the whole product key, not only the values it wrote.
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
}

TEST_F(ShellExtTest, CapabilitiesListEveryTypeWhateverIsTicked) {
    PutModule(MODULE64);
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Write, ShellExtension())));
    // A later setup with the shell extension and every type unticked.
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Write, SetupOptions())));

    ExpectNoKeys(ClassEntries(MODULE64), MODULE64.view);
    ExpectNoKeys(HandlerEntries(MODULE64));
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, REGISTERED_APPLICATIONS_KEY, L"Zelvox"),
              std::optional<std::wstring>(PRODUCT_KEY_TEXT L"\\Capabilities"));
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, PRODUCT_KEY_TEXT L"\\Capabilities", L"ApplicationDescription"),
              std::optional<std::wstring>(L"Zelvox"));

    // Every listed extension maps to the program's main class and .zip to its own class. The
    // quotes are part of the text DescribeValue gives for string data, as the expected values
    // show.
    std::map<std::wstring, std::wstring> expected;
    for (const wchar_t* extension :
         {L".qex", L".cab", L".arj", L".lz",  L".tlz",  L".lzh",  L".lha",  L".7z",  L".tar", L".gz",
          L".tgz", L".uue", L".xxe", L".uu",  L".bz2",  L".tbz2", L".bz",   L".tbz", L".jar", L".iso",
          L".z",   L".taz", L".xz",  L".txz", L".zipx", L".zst",  L".tzst", L".001"}) {
        expected[extension] = L"\"Zelvox\"";
    }
    expected[L".zip"] = L"\"Zelvox.ZIP\"";

    const std::wstring key = L"HKLM\\" PRODUCT_KEY_TEXT L"\\Capabilities\\FileAssociations";
    RegistryState state;
    ReadKeyTree(key, state);
    // If the key was not read, the test ends here, so the loop below always works on a key that
    // was found.
    ASSERT_EQ(state.count(key), 1u);
    std::map<std::wstring, std::wstring> written;
    for (const auto& [name, value] : state[key].values) {
        EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ)) << Narrow(name);
        written[name] = DescribeValue(value);
    }
    // Comparing the whole maps catches extra, missing and differing extensions alike.
    EXPECT_EQ(written, expected);
}

// Runs on a Windows XP prefix only (the winxp64 variant of this program).
class ShellExtPreVistaTest : public ShellExtTest {
protected:
    void SetUp() override {
        if (WindowsVersion() >= 0x0600) GTEST_SKIP() << "needs a Windows before 6.0";
        ShellExtTest::SetUp();
    }
};

TEST_F(ShellExtPreVistaTest, NoApplicationRegistrationAndRemovalDeletesTheProductKey) {
    PutModule(MODULE64);
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Write, ShellExtension())));
    ExpectEntries(ClassEntries(MODULE64), MODULE64.view);
    ExpectEntries(ContextMenuEntries(MODULE64));
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, REGISTERED_APPLICATIONS_KEY, L"Zelvox"), std::nullopt);
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, PRODUCT_KEY_TEXT L"\\Capabilities"));

    // This value was not written by the shell-extension code. Removal must still delete the
    // product key together with it.
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, L"exe64", PathBesideModule(L"Zelvox.exe")));
    EXPECT_TRUE(Succeeded(RegisterShellExtensions(Act::Remove, SetupOptions())));
    ExpectNoKeys(ClassEntries(MODULE64), MODULE64.view);
    ExpectNoKeys(ContextMenuEntries(MODULE64));
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, PRODUCT_KEY));
}

}  // namespace
