/*
 * Tests how setup choices are read from the registry, written back, overridden by a preset string,
 * and moved into and out of the setup dialog's check boxes. Each fixture test erases the product's
 * user key and the class keys of ".jar", ".iso" and ".zip" before and after it runs, and restores
 * the real Windows version afterwards, so no stored choice, owner or preset version carries into
 * the next test. Records are compared through Describe, which turns every field into one line, so
 * a failure names the field that differs. The dialog tests build the program's own template with a
 * procedure that does nothing, so what the boxes show and enable comes only from OptionsToDialog.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "assocstate.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/store.h"
#include "setup/options.h"
#include "sys/handles.h"
#include "sys/version.h"

namespace {

// Path under HKEY_CURRENT_USER where the tests plant or check stored choices: one subkey per
// extension holds "Set", "Links" holds the shortcut choices, and the menu choices sit on the key
// itself.
const wchar_t SETUP_KEY[] = PRODUCT_KEY_TEXT L"\\Setup";

// Every field in one line, so that a mismatch shows which one.
std::string Describe(const SetupOptions& options) {
    // "A" and then one digit per association row, in the order of ASSOCIATION_TYPES; in
    // "A111111111110111111" the twelfth digit (row 11, ".jar") is the only one clear.
    std::string text = "A";
    for (bool flag : options.associate) text += flag ? '1' : '0';
    // These letters only label the output; the preset cases show that "L1" leaves legacyMenu
    // unchanged, so they are not all preset letters.
    const std::pair<char, bool> fields[] = {
        {'D', options.desktop},      {'M', options.startMenu}, {'P', options.programs},   {'S', options.shellExt},
        {'C', options.cascadedMenu}, {'I', options.menuIcons}, {'L', options.legacyMenu}, {'X', options.extAll},
    };
    for (const auto& [letter, flag] : fields) {
        text += ' ';
        text += letter;
        text += flag ? '1' : '0';
    }
    return text;
}

// extAll is left as constructed, so even AllSet(true) is expected to describe as X0.
SetupOptions AllSet(bool on) {
    SetupOptions options;
    for (bool& flag : options.associate) flag = on;
    options.desktop = options.startMenu = options.programs = options.shellExt = on;
    options.cascadedMenu = options.menuIcons = options.legacyMenu = on;
    return options;
}

// A record in which neighbouring fields differ, so that a field read or
// written in another's place shows.
SetupOptions Alternating() {
    SetupOptions options;
    // Even rows on and odd rows off, so ".qex" (row 0) is set and ".zip" (row 1) is clear, and the
    // stored "Set" values alternate 1, 0, 1, and so on.
    for (int i = 0; i < ASSOCIATION_TYPE_COUNT; ++i) options.associate[i] = i % 2 == 0;
    options.desktop = true;
    options.programs = true;
    options.cascadedMenu = true;
    options.legacyMenu = true;
    return options;
}

void PresetWindows11() {
    // The tests expect build 22631 to be treated as Windows 11, which turns the cascaded menu on
    // by default; TearDown undoes the preset.
    PresetWindowsVersionForTesting(10, 0, 22631,
                                   L"Microsoft Windows 11 Pro|C:\\WINDOWS|\\Device\\Harddisk0\\Partition1");
}

class SetupOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override {
        Clean();
        ResetWindowsVersionForTesting();
    }
    static void Clean() {
        reg::Erase(HKEY_CURRENT_USER, PRODUCT_KEY);
        for (const wchar_t* extension : {L".jar", L".iso", L".zip"}) reg::Erase(HKEY_CLASSES_ROOT, extension);
    }
};

TEST_F(SetupOptionsTest, FirstInstallationOnWindows10) {
    // Defaults expected without any stored choice: every type but ".jar", plus program group,
    // shell extension and menu icons.
    EXPECT_EQ(Describe(ReadSetupOptions()), "A111111111110111111 D0 M0 P1 S1 C0 I1 L0 X0");
}

TEST_F(SetupOptionsTest, FirstInstallationOnWindows11CascadesTheMenu) {
    PresetWindows11();
    EXPECT_EQ(Describe(ReadSetupOptions()), "A111111111110111111 D0 M0 P1 S1 C1 I1 L0 X0");

    // A choice against the submenu counts only once the package has been installed.
    reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY, L"CascadedMenu", 0);
    EXPECT_TRUE(ReadSetupOptions().cascadedMenu);
    reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY, L"NewContextMenu", 0);
    EXPECT_TRUE(ReadSetupOptions().cascadedMenu);
    // Only once "NewContextMenu" is 1 does the stored "CascadedMenu" of 0 win over the Windows 11
    // default.
    reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY, L"NewContextMenu", 1);
    EXPECT_FALSE(ReadSetupOptions().cascadedMenu);
}

TEST_F(SetupOptionsTest, StoredChoicesOnWindows10IgnoreThePackageSetting) {
    reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY, L"CascadedMenu", 0);
    EXPECT_FALSE(ReadSetupOptions().cascadedMenu);
    // Any nonzero DWORD reads as a set choice, 7 included.
    reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY, L"CascadedMenu", 7);
    EXPECT_TRUE(ReadSetupOptions().cascadedMenu);
}

TEST_F(SetupOptionsTest, GuardedTypesFollowTheirCurrentOwner) {
    struct Case {
        const char* what;
        int row;
        bool hasKey;
        std::wstring className;
        int stored;  // -1: no "Set" value
        bool expected;
    };
    // Rows 11 and 12 are ".jar" and ".iso". The cases show ".jar" is chosen only when its class is
    // already the archiver's, and a stored 1 cannot turn it on; ".iso" is chosen unless another
    // program owns it, and a stored 1 cannot take it from that owner; a stored 0 clears either.
    const std::vector<Case> cases = {
        {".jar without a key", 11, false, L"", -1, false},
        {".jar without a key, stored 1", 11, false, L"", 1, false},
        {".jar owned by another program", 11, true, L"Contoso.JavaArchive", -1, false},
        {".jar already ours", 11, true, L"Zelvox", -1, true},
        {".jar already ours, stored 0", 11, true, L"Zelvox", 0, false},
        {".iso without a key", 12, false, L"", -1, true},
        {".iso without a key, stored 0", 12, false, L"", 0, false},
        {".iso key with an empty class", 12, true, L"", -1, true},
        {".iso owned by another program, stored 1", 12, true, L"Contoso.DiscImage", 1, false},
        {".iso ours in other letter case", 12, true, L"ZELVOX.zip", -1, true},
        {".iso class of 79 characters", 12, true, std::wstring(79, L'c'), -1, false},
        // Does not fit the 80-character read, terminator included: reads as no class.
        {".iso class of 80 characters", 12, true, std::wstring(80, L'c'), -1, true},
        {".zip is not guarded", 1, true, L"Contoso.Zip", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from erased keys, so one case's class or "Set" value cannot decide the
        // next.
        Clean();
        const wchar_t* name = ASSOCIATION_TYPES[c.row].name;
        if (c.hasKey) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, name, L"", c.className));
        }
        if (c.stored >= 0) {
            ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY + std::wstring(L"\\") + name, L"Set", c.stored));
        }
        EXPECT_EQ(ReadSetupOptions().associate[c.row], c.expected);
    }
}

TEST_F(SetupOptionsTest, OwnershipComparesClassNamesWithoutCase) {
    // Expected: the bare name or the name followed by a dot and anything, in any letter case; a
    // longer word such as "Zelvox2", a shorter one, or an empty class is not owned.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"Zelvox", true},   {L"zelvox", true}, {L"Zelvox.ZIP", true}, {L"zelvox.Zip", true},   {L"Zelvox.REV", true},
        {L"Zelvox2", false}, {L"Zelvo", false}, {L"", false},          {L"Contoso.Zip", false},
    };
    // SetUp's Clean erased ".zip", so this checks the case of a missing key before any class is
    // written.
    EXPECT_FALSE(IsOwnedExtension(L".zip", ClassRoot::Machine));  // no key at all
    for (const auto& [className, owned] : cases) {
        SCOPED_TRACE(Narrow(className));
        ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", className));
        EXPECT_EQ(IsOwnedExtension(L".zip", ClassRoot::Machine), owned);
    }
}

TEST(PresetText, OverridesTheOptionsItNames) {
    const std::wstring eighteenZeros(18, L'0');
    struct Case {
        std::wstring preset;
        bool start;  // every field of the record before the preset
        const char* expected;
    };
    // Traces: "A101" sets only the first three rows; "AD1" sets no row, yet D1 still applies; a
    // lone "D" with no value changes nothing; "a1d1" shows that letters match in either case; in
    // "A2" the digit 2 clears row 0.
    const Case cases[] = {
        {L"", false, "A000000000000000000 D0 M0 P0 S0 C0 I0 L0 X0"},
        {L"A110000000000000000D1S0", true, "A110000000000000000 D1 M1 P1 S0 C1 I1 L1 X0"},
        {L"a1d1", false, "A100000000000000000 D1 M0 P0 S0 C0 I0 L0 X0"},
        {L"D", false, "A000000000000000000 D0 M0 P0 S0 C0 I0 L0 X0"},
        {L"D1X", false, "A000000000000000000 D1 M0 P0 S0 C0 I0 L0 X0"},
        {L"A2", true, "A011111111111111111 D1 M1 P1 S1 C1 I1 L1 X0"},
        {L"A101", false, "A101000000000000000 D0 M0 P0 S0 C0 I0 L0 X0"},
        {L"AD1", false, "A000000000000000000 D1 M0 P0 S0 C0 I0 L0 X0"},
        {L"C1I1M1P1S1D0", false, "A000000000000000000 D0 M1 P1 S1 C1 I1 L0 X0"},
        {L"C0I0M0P0S0D1", true, "A111111111111111111 D1 M0 P0 S0 C0 I0 L1 X0"},
        // Letters without a meaning are skipped with their value character.
        {L"L1Z1X0D1", false, "A000000000000000000 D1 M0 P0 S0 C0 I0 L0 X0"},
        // Digits 19 and 20 are consumed without effect.
        {L"A" + std::wstring(19, L'1') + L"D1", false, "A111111111111111111 D1 M0 P0 S0 C0 I0 L0 X0"},
        {L"A" + eighteenZeros + L"11S0", true, "A000000000000000000 D1 M1 P1 S0 C1 I1 L1 X0"},
        // A 21st digit is read as a letter, which takes the S as its value.
        {L"A" + eighteenZeros + L"111S0", true, "A000000000000000000 D1 M1 P1 S1 C1 I1 L1 X0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.preset));
        // The starting record decides every field the preset does not name, so start=true shows
        // which fields a preset clears and start=false which it sets.
        SetupOptions options = AllSet(c.start);
        ApplyPresetString(c.preset.c_str(), options);
        EXPECT_EQ(Describe(options), c.expected);
    }
}

TEST_F(SetupOptionsTest, WrittenOptionsReadBack) {
    // With ".jar" ours, its guard lets the stored choice through.
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".jar", L"", L"Zelvox"));
    // The alternating record catches a field stored or read in a neighbour's place; the all-on and
    // all-off records catch a field that is not stored at all.
    for (const SetupOptions& written : {Alternating(), AllSet(true), AllSet(false)}) {
        SCOPED_TRACE(Describe(written));
        EXPECT_TRUE(Succeeded(WriteSetupOptions(written)));
        EXPECT_EQ(Describe(ReadSetupOptions()), Describe(written));
    }
}

TEST_F(SetupOptionsTest, GuardsAndWindows11OverrideWrittenOptions) {
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".iso", L"", L"Contoso.DiscImage"));
    // ".jar" is not the archiver's here and ".iso" belongs to another program, so both rows read
    // back clear although 1 was written for each.
    SetupOptions written = AllSet(true);
    written.cascadedMenu = false;
    EXPECT_TRUE(Succeeded(WriteSetupOptions(written)));
    // No "NewContextMenu" is stored, so once the version says Windows 11 the written cascadedMenu
    // of false is overridden to true.
    PresetWindows11();
    EXPECT_EQ(Describe(ReadSetupOptions()), "A111111111110011111 D1 M1 P1 S1 C1 I1 L1 X0");
}

TEST_F(SetupOptionsTest, StoresEveryChoiceAsZeroOrOne) {
    SetupOptions written = Alternating();
    written.extAll = true;
    EXPECT_TRUE(Succeeded(WriteSetupOptions(written)));

    // The same order as ASSOCIATION_TYPES, so names[i] names row i.
    const wchar_t* const names[] = {L".qex", L".zip", L".cab", L".arj", L".lz", L".lzh", L".7z",   L".tar", L".gz",
                                    L".uue", L".bz2", L".jar", L".iso", L".z",  L".xz",  L".zipx", L".zst", L".001"};
    for (int i = 0; i < ASSOCIATION_TYPE_COUNT; ++i) {
        SCOPED_TRACE(Narrow(names[i]));
        EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, SETUP_KEY + std::wstring(L"\\") + names[i], L"Set"),
                  i % 2 == 0 ? 1u : 0u);
    }
    const std::wstring links = SETUP_KEY + std::wstring(L"\\Links");
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, links, L"Desktop"), 1u);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, links, L"StartMenu"), 0u);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, links, L"Programs"), 1u);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, SETUP_KEY, L"ShellExt"), 0u);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, SETUP_KEY, L"CascadedMenu"), 1u);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, SETUP_KEY, L"MenuIcons"), 0u);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, SETUP_KEY, L"LegacyMenu"), 1u);
    // Writing the options never stores these two values, extAll included, even though it was set
    // here.
    EXPECT_FALSE(reg::ReadDword(HKEY_CURRENT_USER, SETUP_KEY, L"NewContextMenu"));
    EXPECT_FALSE(reg::ReadDword(HKEY_CURRENT_USER, SETUP_KEY, L"ExtAll"));
}

// Returning FALSE for every message leaves the dialog to default handling only, so any state seen
// in the boxes comes from OptionsToDialog.
INT_PTR CALLBACK PassiveDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The program's own setup dialog, from its template, with no behaviour of
// its own: only what the options put into its check boxes.
class OptionsDialogTest : public SetupOptionsTest {
protected:
    void SetUp() override {
        SetupOptionsTest::SetUp();
        wchar_t system[MAX_PATH];
        GetSystemDirectoryW(system, MAX_PATH);
        // Loading riched20.dll registers its rich edit window classes, which CreateDialogParamW
        // needs if the template uses one; richEdit_ keeps the module referenced for the fixture's
        // lifetime.
        richEdit_.Reset(LoadLibraryW((std::wstring(system) + L"\\riched20.dll").c_str()));
        // The template is taken from the test executable's own resources.
        dialog_ = CreateDialogParamW(GetModuleHandleW(nullptr), L"SETUPDLG", nullptr, PassiveDialogProc, 0);
        ASSERT_NE(dialog_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(dialog_);
        SetupOptionsTest::TearDown();
    }

    // Rows first, then fields; CheckedControls keeps this order, so a list of ticked boxes can be
    // compared with it directly.
    static std::vector<int> AllControls() {
        std::vector<int> controls(std::begin(ROW_CONTROLS), std::end(ROW_CONTROLS));
        controls.insert(controls.end(), std::begin(FIELD_CONTROLS), std::end(FIELD_CONTROLS));
        return controls;
    }
    std::vector<int> CheckedControls() const {
        std::vector<int> checked;
        for (int control : AllControls()) {
            if (IsDlgButtonChecked(dialog_, control) == BST_CHECKED) checked.push_back(control);
        }
        return checked;
    }
    bool Enabled(int control) const { return IsWindowEnabled(GetDlgItem(dialog_, control)) != FALSE; }

    static constexpr int ROW_CONTROLS[ASSOCIATION_TYPE_COUNT] = {
        IDC_ASSOCQEX, IDC_ASSOCZIP, IDC_ASSOCCAB, IDC_ASSOCARJ,  IDC_ASSOCLZ,  IDC_ASSOCLZH,
        IDC_ASSOC7Z,  IDC_ASSOCTAR, IDC_ASSOCGZ,  IDC_ASSOCUUE,  IDC_ASSOCBZ2, IDC_ASSOCJAR,
        IDC_ASSOCISO, IDC_ASSOCZ,   IDC_ASSOCXZ,  IDC_ASSOCZIPX, IDC_ASSOCZST, IDC_ASSOC001,
    };
    // In the order of the fields of SetupOptions.
    static constexpr int FIELD_CONTROLS[] = {
        IDC_LINKDESKTOP,   IDC_LINKSTARTMENU, IDC_LINKPROGRAMS,    IDC_SHELLEXT,
        IDC_SHELLCASCADED, IDC_SHELLICONS,    IDC_SHELLLEGACYMENU,
    };

    UniqueModule richEdit_;
    HWND dialog_ = nullptr;
};

TEST_F(OptionsDialogTest, EachFieldHasItsOwnCheckBox) {
    bool SetupOptions::*const fields[] = {
        &SetupOptions::desktop,      &SetupOptions::startMenu, &SetupOptions::programs,   &SetupOptions::shellExt,
        &SetupOptions::cascadedMenu, &SetupOptions::menuIcons, &SetupOptions::legacyMenu,
    };
    // Checks both directions: exactly the one expected box is ticked, and reading the dialog back
    // yields the same record, which catches a field written to or read from another's box.
    auto expectOnly = [this](const SetupOptions& options, int control) {
        OptionsToDialog(dialog_, options);
        EXPECT_EQ(CheckedControls(), std::vector<int>{control});
        EXPECT_EQ(Describe(OptionsFromDialog(dialog_)), Describe(options));
    };
    for (int row = 0; row < ASSOCIATION_TYPE_COUNT; ++row) {
        SCOPED_TRACE(Narrow(ASSOCIATION_TYPES[row].name));
        SetupOptions options;
        options.associate[row] = true;
        expectOnly(options, ROW_CONTROLS[row]);
    }
    for (size_t i = 0; i < std::size(fields); ++i) {
        SCOPED_TRACE(FIELD_CONTROLS[i]);
        SetupOptions options;
        // The member pointers follow FIELD_CONTROLS, so entry i must name the field that box i
        // shows.
        options.*fields[i] = true;
        expectOnly(options, FIELD_CONTROLS[i]);
    }
}

TEST_F(OptionsDialogTest, ExtAllIsNotADialogChoice) {
    SetupOptions options = AllSet(true);
    options.extAll = true;
    OptionsToDialog(dialog_, options);
    // Every box is ticked, yet extAll reads back false: no control carries it.
    EXPECT_EQ(CheckedControls(), AllControls());
    EXPECT_FALSE(OptionsFromDialog(dialog_).extAll);
}

TEST_F(OptionsDialogTest, ShellBoxesFollowTheShellExtensionAndKeepTheirTicks) {
    struct Case {
        bool shellExt;
        bool windows11;
        bool cascadedAndIcons;
        bool legacy;
    };
    // Expected: cascaded menu and icons enabled just when the shell extension is ticked, and the
    // legacy menu only when that also holds on Windows 11; in every case the ticks themselves read
    // back set.
    const Case cases[] = {
        {false, false, false, false},
        {true, false, true, false},
        {true, true, true, true},
        {false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shell extension " << c.shellExt << ", Windows 11 " << c.windows11);
        // A previous case may have preset Windows 11, so each case starts from the real version.
        ResetWindowsVersionForTesting();
        if (c.windows11) PresetWindows11();
        SetupOptions options = AllSet(true);
        options.shellExt = c.shellExt;
        OptionsToDialog(dialog_, options);
        EXPECT_TRUE(Enabled(IDC_SHELLEXT));
        EXPECT_EQ(Enabled(IDC_SHELLCASCADED), c.cascadedAndIcons);
        EXPECT_EQ(Enabled(IDC_SHELLICONS), c.cascadedAndIcons);
        EXPECT_EQ(Enabled(IDC_SHELLLEGACYMENU), c.legacy);
        const SetupOptions read = OptionsFromDialog(dialog_);
        EXPECT_TRUE(read.cascadedMenu && read.menuIcons && read.legacyMenu);
    }
}

// A settings file beside the program that withholds the registry: the
// choices come from the file, other programs' class keys read as missing,
// and the shell extension cannot be chosen.
TEST_F(OptionsDialogTest, WithheldRegistryDisablesTheShellExtension) {
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".iso", L"", L"Contoso.DiscImage"));
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY + std::wstring(L"\\Links"), L"Desktop", 0));
    assoc::SettingsFileBesideProgram file(
        "Global\\Integration=0\r\nGlobal\\SaveSettings=0\r\n"
        "HKCU\\Setup\\Links\\Desktop=1\r\nHKCU\\Setup\\.cab\\Set=0\r\n");
    ASSERT_TRUE(file.Ok());

    const SetupOptions options = ReadSetupOptions();
    // ".cab" is clear and Desktop is set from the file although the registry says 0; ".iso" stays
    // chosen because the file hides the other program's class, and C0 holds because this is not
    // Windows 11.
    EXPECT_EQ(Describe(options), "A110111111110111111 D1 M0 P1 S1 C0 I1 L0 X0");
    OptionsToDialog(dialog_, options);
    EXPECT_FALSE(Enabled(IDC_SHELLEXT));
    // The cascaded box follows the ticked shell extension choice even though the shell extension
    // box itself is disabled.
    EXPECT_TRUE(Enabled(IDC_SHELLCASCADED));
}

}  // namespace
