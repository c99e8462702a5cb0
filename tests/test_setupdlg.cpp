// The setup dialog and the context-menu items dialog, run from the program's
// own templates with their real procedures, driven by clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "assocstate.h"
#include "lang/text.h"
#include "res/product.h"
#include "res/resource.h"
#include "setup/contextitemsdlg.h"
#include "setup/job.h"
#include "setup/options.h"
#include "setup/setupdlg.h"
#include "setupbench.h"
#include "support.h"
#include "sys/paths.h"
#include "ui/help.h"
#include "ui/ui.h"

namespace {

// Registers the shared test environment once for the whole program; googletest takes ownership of
// the object and runs its setup before any test here.
testing::Environment* const program = testing::AddGlobalTestEnvironment(new ProgramEnvironment);

// Registry paths under the product key that the dialogs store their choices in; the tests seed and
// read them directly instead of going through the dialogs.
const wchar_t SETUP_KEY[] = PRODUCT_KEY_TEXT L"\\Setup";
const wchar_t LINKS_KEY[] = PRODUCT_KEY_TEXT L"\\Setup\\Links";
const wchar_t MENU_ITEMS_KEY[] = PRODUCT_KEY_TEXT L"\\Setup\\MenuItems";
const wchar_t TOP_ITEMS_KEY[] = PRODUCT_KEY_TEXT L"\\Setup\\TopMenuItems";
const wchar_t MISC_KEY[] = PRODUCT_KEY_TEXT L"\\Interface\\Misc";

// Joins a set of registry changes into newline-ended lines, in the set's sorted order, for failure
// messages; an empty set gives an empty string.
std::wstring Lines(const std::set<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += line + L"\n";
    return text;
}

// Returns the key's last write time, or an all-zero FILETIME when the key cannot be opened for
// reading, which OkRunsItsStepsInOrder reads as a step that left no mark.
FILETIME LastWrite(HKEY root, const std::wstring& path) {
    FILETIME time = {};
    RegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Out()) == ERROR_SUCCESS) {
        RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &time);
    }
    return time;
}

// Packs the two halves into one 64-bit count so write times compare with plain operators; high 1
// and low 5 give 0x100000005.
uint64_t Ticks(const FILETIME& time) { return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// Sends the command as a button click would (notification code zero, no control handle) and waits
// for the dialog procedure to handle it, which ends the dialog with that command.
void EndWith(HWND dialog, int command) { SendMessageW(dialog, WM_COMMAND, command, 0); }

using SetupDialogs = InProcessSetup;
using SetupDialog = InProcessSetup;
using ContextItemsDialog = InProcessSetup;

// Seeds the stored choices (.qex and .zip off, both shortcuts on, menu icons off) so the test can
// show which boxes the preset overrides and which keep the stored state.
TEST_F(SetupDialog, ShowsTheStoredChoicesWithThePresetOnTop) {
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, std::wstring(SETUP_KEY) + L"\\.qex", L"Set", 0));
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, std::wstring(SETUP_KEY) + L"\\.zip", L"Set", 0));
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, LINKS_KEY, L"Desktop", 1));
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, LINKS_KEY, L"StartMenu", 1));
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, SETUP_KEY, L"MenuIcons", 0));
    // ".qex" back on, no desktop shortcut.
    SetupDialogRun run;
    run.preset = L"A1D0";

    // The run settings reach the dialog procedure through lParam; the lambda runs while the dialog
    // is up, and Cancel makes RunDialog return 0.
    INT_PTR result = RunDialog(L"SETUPDLG", SetupDialogProc, reinterpret_cast<LPARAM>(&run), [](HWND dialog) {
        EXPECT_TRUE(Ticked(dialog, IDC_ASSOCQEX));
        EXPECT_FALSE(Ticked(dialog, IDC_ASSOCZIP));
        EXPECT_TRUE(Ticked(dialog, IDC_ASSOC7Z));
        EXPECT_FALSE(Ticked(dialog, IDC_ASSOCJAR));
        EXPECT_FALSE(Ticked(dialog, IDC_LINKDESKTOP));
        EXPECT_TRUE(Ticked(dialog, IDC_LINKSTARTMENU));
        EXPECT_TRUE(Ticked(dialog, IDC_LINKPROGRAMS));
        EXPECT_TRUE(Ticked(dialog, IDC_SHELLEXT));
        EXPECT_FALSE(Ticked(dialog, IDC_SHELLCASCADED));
        EXPECT_FALSE(Ticked(dialog, IDC_SHELLICONS));
        // The cascaded box stays enabled because the shell extension box is ticked; the legacy
        // menu box is disabled here.
        EXPECT_TRUE(Enabled(dialog, IDC_SHELLCASCADED));
        EXPECT_FALSE(Enabled(dialog, IDC_SHELLLEGACYMENU));

        // Two paragraphs, each indented by four blanks.
        std::wstring help = WindowText(GetDlgItem(dialog, IDC_HELPTEXT));
        // The first paragraph is two resource strings joined by one blank, so it is checked as a
        // prefix of the whole help text.
        std::wstring first = std::wstring(L"    ") + GetText(IDS_INSTHELP1) + L" " + GetText(IDS_INSTHELP2);
        EXPECT_EQ(help.compare(0, first.size(), first), 0) << Narrow(help);
        // The second paragraph must start after a line break, not a blank; requiring second > 0
        // keeps help[second - 1] inside the string.
        size_t second = help.find(std::wstring(L"    ") + GetText(IDS_INSTHELP6));
        ASSERT_TRUE(second != std::wstring::npos && second > 0) << Narrow(help);
        EXPECT_TRUE(help[second - 1] == L'\r' || help[second - 1] == L'\n');
        EndWith(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
}

TEST_F(SetupDialog, SilentLevelOneSetsUpWithoutCreatingAnyDialog) {
    SetupRun run;
    run.silent = true;
    run.preset = L"D1";
    DialogSpy spy;
    // A dialog that did come up would wait for the user; this one does not.
    WindowWatcher cancel(nullptr, [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    const int exitCode = RunSetupJob(run);

    EXPECT_EQ(spy.Created(), 0) << "neither the setup nor the completion dialog";
    EXPECT_EQ(spy.Shown(), 0);
    EXPECT_EQ(exitCode, 0);
    // The preset's desktop shortcut and the default .zip association are both stored and applied,
    // even though no dialog ran.
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, LINKS_KEY, L"Desktop"), 1u);
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, std::wstring(SETUP_KEY) + L"\\.zip", L"Set"), 1u);
    EXPECT_TRUE(reg::Exists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1));
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip", L""), L"Zelvox.ZIP");
}

TEST_F(SetupDialog, CancelEndsTheJobWithExitCodeOne) {
    DialogSpy spy;
    WindowWatcher cancel(nullptr, [](HWND dialog) { PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
    // A default SetupRun shows the setup dialog; Cancel gives exit code 1, and only that one
    // dialog is ever created.
    const int exitCode = RunSetupJob({});

    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(spy.Created(), 1) << "no completion dialog after Cancel";
    EXPECT_TRUE(registry_.Changes().empty()) << Narrow(Lines(registry_.Changes()));
}

// Neither the language module nor the program itself has the template here
// (a system DLL stands in for both): no dialog, nothing written, exit code 1.
TEST_F(SetupDialog, SetupThatCannotShowItsDialogEndsWithExitCodeOne) {
    ScratchFolder installer;
    ASSERT_TRUE(WriteBytes(installer / L"zelvox.ini", "from the installer"));
    SetupRun run;
    run.installer = installer / L"zelvox-setup.exe";
    // The system module has no dialog template, so setup cannot create its dialog; the program's
    // own module is loaded again afterwards so later tests find their templates.
    LoadLanguageModule(GetModuleHandleW(L"kernel32.dll"));
    DialogSpy spy;
    const int exitCode = RunSetupJob(run);
    LoadLanguageModule(GetModuleHandleW(nullptr));

    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(spy.Created(), 0);
    EXPECT_EQ(GetFileAttributesW(PathBesideModule(L"zelvox.ini").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(registry_.Changes().empty()) << Narrow(Lines(registry_.Changes()));
}

TEST_F(SetupDialog, TickAllTicksEveryTypeOrUnticksThemWhenAllAreTicked) {
    // True when every association box's tick equals the wanted state.
    auto all = [](HWND dialog, bool ticked) {
        for (const AssociationType& type : ASSOCIATION_TYPES) {
            if (Ticked(dialog, type.control) != ticked) return false;
        }
        return true;
    };
    RunDialog(L"SETUPDLG", SetupDialogProc, 0, [&](HWND dialog) {
        EXPECT_FALSE(Ticked(dialog, IDC_ASSOCJAR)) << "a first installation leaves .jar off";
        // With .jar off, not all boxes are ticked, so the first click ticks them all, the second
        // unticks them all, and the third ticks them again; after TAR is unticked, the click ticks
        // all again rather than unticking.
        Click(dialog, IDC_ASSOCALL);
        EXPECT_TRUE(all(dialog, true));
        Click(dialog, IDC_ASSOCALL);
        EXPECT_TRUE(all(dialog, false));
        Click(dialog, IDC_ASSOCALL);
        EXPECT_TRUE(all(dialog, true));
        Click(dialog, IDC_ASSOCTAR);
        EXPECT_FALSE(Ticked(dialog, IDC_ASSOCTAR));
        Click(dialog, IDC_ASSOCALL);
        EXPECT_TRUE(all(dialog, true));
        EndWith(dialog, IDCANCEL);
    });
}

TEST_F(SetupDialog, ShellExtensionBoxSwitchesTheShellBoxesAtOnceAndKeepsTheirTicks) {
    // Runs the dialog once as on Windows 10 and once as on Windows 11; the simulated system lasts
    // for one pass of the loop.
    for (bool windows11 : {false, true}) {
        SCOPED_TRACE(windows11 ? "Windows 11" : "Windows 10");
        WindowsSystem system(windows11);
        RunDialog(L"SETUPDLG", SetupDialogProc, 0, [&](HWND dialog) {
            ASSERT_TRUE(Ticked(dialog, IDC_SHELLEXT));
            const int shellBoxes[] = {IDC_SHELLCASCADED, IDC_SHELLICONS, IDC_SHELLLEGACYMENU};
            std::map<int, bool> ticks;
            // Records the shell boxes' ticks before the switch; the cascaded menu starts ticked
            // only on Windows 11.
            for (int id : shellBoxes) ticks[id] = Ticked(dialog, id);
            EXPECT_EQ(ticks[IDC_SHELLCASCADED], windows11);
            EXPECT_TRUE(ticks[IDC_SHELLICONS]);

            // Unticking the extension box disables the three dependent boxes at once but keeps
            // their ticks, so ticking it again restores the earlier choices.
            Click(dialog, IDC_SHELLEXT);
            EXPECT_FALSE(Ticked(dialog, IDC_SHELLEXT));
            for (int id : shellBoxes) {
                EXPECT_FALSE(Enabled(dialog, id)) << id;
                EXPECT_EQ(Ticked(dialog, id), ticks[id]) << id;
            }

            Click(dialog, IDC_SHELLEXT);
            EXPECT_TRUE(Enabled(dialog, IDC_SHELLCASCADED));
            EXPECT_TRUE(Enabled(dialog, IDC_SHELLICONS));
            // The legacy menu box is enabled again only on Windows 11.
            EXPECT_EQ(Enabled(dialog, IDC_SHELLLEGACYMENU), windows11);
            for (int id : shellBoxes) EXPECT_EQ(Ticked(dialog, id), ticks[id]) << id;
            EndWith(dialog, IDCANCEL);
        });
    }
}

TEST_F(SetupDialog, Windows11NoticeComesWithTheFirstUntickOfTheCascadedMenuOnly) {
    for (bool windows11 : {false, true}) {
        SCOPED_TRACE(windows11 ? "Windows 11" : "Windows 10");
        WindowsSystem system(windows11);
        std::vector<std::wstring> notices;
        RunDialog(L"SETUPDLG", SetupDialogProc, 0, [&](HWND dialog) {
            // Records each message box as "title|text" and dismisses it with OK, so the clicks
            // below never wait on it.
            WindowWatcher watcher(dialog, [&](HWND box) {
                notices.push_back(WindowText(box) + L"|" + MessageBoxText(box));
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            });
            // On Windows 10 the cascaded box starts unticked, so it is ticked first; both passes
            // then untick it twice with a re-tick in between.
            if (!Ticked(dialog, IDC_SHELLCASCADED)) Click(dialog, IDC_SHELLCASCADED);
            Click(dialog, IDC_SHELLCASCADED);
            EXPECT_FALSE(Ticked(dialog, IDC_SHELLCASCADED));
            Click(dialog, IDC_SHELLCASCADED);
            Click(dialog, IDC_SHELLCASCADED);
            EXPECT_FALSE(Ticked(dialog, IDC_SHELLCASCADED));
            EndWith(dialog, IDCANCEL);
        });
        std::vector<std::wstring> expected;
        // Only the first untick on Windows 11 brings a notice; the second untick and every untick
        // on Windows 10 bring none.
        if (windows11) expected.push_back(std::wstring(GetText(IDS_UNINSTTITLE)) + L"|" + GetText(IDS_SINGLETOPITEM));
        EXPECT_EQ(notices, expected);
    }
}

TEST_F(SetupDialog, CancelLeavesEverythingButWhatTheItemsDialogStored) {
    INT_PTR result = RunDialog(L"SETUPDLG", SetupDialogProc, 0, [](HWND dialog) {
        // Changes choices in the setup dialog, then opens the items dialog, which ticks the test
        // item and closes with OK before the setup dialog is cancelled.
        Click(dialog, IDC_ASSOCZIP);
        Click(dialog, IDC_LINKDESKTOP);
        Click(dialog, IDC_SHELLEXT);
        Click(dialog, IDC_SHELLEXT);
        WindowWatcher items(dialog, [](HWND itemsDialog) {
            Click(itemsDialog, IDC_CONTEXTTEST);
            EndWith(itemsDialog, IDOK);
        });
        Click(dialog, IDC_SETCONTEXTMENU);
        Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);

    const std::wstring itemsKey = std::wstring(L"HKCU\\") + MENU_ITEMS_KEY;
    std::set<std::wstring> changes = registry_.Changes();
    // Change lines read as a sign, the key path, then " [name] = value" for values; the stored
    // test item must appear as one added value.
    EXPECT_EQ(changes.count(L"+" + itemsKey + L" [Test] = dword:1"), 1u) << Narrow(Lines(changes));
    for (const std::wstring& change : changes) {
        // A value change right under the items key, with the sign skipped.
        bool itemValue = change.compare(1, itemsKey.size() + 2, itemsKey + L" [") == 0;
        const std::wstring key = change.substr(1) + L"\\";
        // An added key whose path plus a backslash is a prefix of the items key plus a backslash,
        // that is, a parent created on the way to it; the added backslash keeps a sibling with a
        // longer name from matching.
        bool keyOnTheWay = change[0] == L'+' && (itemsKey + L"\\").compare(0, key.size(), key) == 0;
        EXPECT_TRUE(itemValue || keyOnTheWay) << Narrow(change);
    }
}

// Each step leaves its mark on a key of its own; the keys' write times show
// the order the steps ran in.
TEST_F(SetupDialog, OkRunsItsStepsInOrder) {
    // Seeds a marker to be deleted and a .ace extension owned by the program, with the earlier
    // type stored as existing, so OK has to hand .ace back to that type.
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, MISC_KEY, L"RemShown", 1));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".ace", L"", L"Zelvox"));
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, std::wstring(SETUP_KEY) + L"\\.ace", L"Exist", 1));
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, std::wstring(SETUP_KEY) + L"\\.ace", L"Type", L"AceArchive"));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L"AceArchive", L"", L"another program's type"));

    INT_PTR result = RunDialog(L"SETUPDLG", SetupDialogProc, 0, [](HWND dialog) { Click(dialog, IDOK); });
    // OK ends the dialog with 1 when every step succeeds.
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, MISC_KEY, L"RemShown"));
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".ace", L""), L"AceArchive");
    // Removes the seeded type so it does not remain in the registry for other tests.
    reg::Erase(HKEY_CLASSES_ROOT, L"AceArchive");

    const uint64_t steps[] = {
        Ticks(LastWrite(HKEY_CURRENT_USER, LINKS_KEY)),                            // stored choices
        Ticks(LastWrite(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1)),                   // integration begins
        Ticks(LastWrite(HKEY_CLASSES_ROOT, L"Zelvox.REV\\shell\\open\\command")),  // file classes
        Ticks(LastWrite(HKEY_CURRENT_USER, MISC_KEY)),                             // "RemShown" deleted
        Ticks(LastWrite(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1)),                   // uninstall entry
        Ticks(LastWrite(HKEY_CLASSES_ROOT, L".ace")),                              // ".ace" given back
    };
    // Each step must have written its key, and each must have written after the step before it.
    for (size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_NE(steps[i], 0u) << "step " << i << " left no mark";
        if (i > 0) {
            EXPECT_LT(steps[i - 1], steps[i]) << "step " << i;
        }
    }
}

TEST_F(SetupDialog, WithoutMachineRightsTheIntegrationStopsAtTheAppPathsEntry) {
    // Makes the machine's App Paths key unwritable for the rest of the test.
    reg::ReadOnlyKey appPaths(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1);
    ASSERT_TRUE(appPaths.Ok());
    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, MISC_KEY, L"RemShown", 1));
    RegistryState before = TakeRegistryState();

    SetupOptions everything;
    // Every option on, so the integration has as much to write as possible when it hits the
    // unwritable key.
    for (bool& flag : everything.associate) flag = true;
    everything.desktop = everything.startMenu = everything.programs = everything.shellExt = true;
    // The integration fails at once with access denied and leaves the registry as it found it.
    EXPECT_EQ(ApplyIntegration(everything).Error(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_TRUE(RegistryChanges(before, TakeRegistryState()).empty());

    // The OK sequence stops there too, and puts back what it wrote, the
    // choices included: no uninstall entry claims an installation, and the
    // dialog says why it ended.
    INT_PTR result = RunDialog(L"SETUPDLG", SetupDialogProc, 0, [](HWND dialog) { Click(dialog, IDOK); });
    // OK ends the dialog with 2 when the integration fails, and everything from the stored choices
    // to the removed marker is put back.
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(RegistryChanges(before, TakeRegistryState()).empty());
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, MISC_KEY, L"RemShown"));
    EXPECT_FALSE(reg::Exists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, L""));
    EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, L"Zelvox"));
    EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, L".qex"));
    EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, L"CLSID\\{3F27A4C0-51D9-4A6B-8C3A-0A4E6B7D9F15}"));
    EXPECT_EQ(GetFileAttributesW((SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

TEST_F(SetupDialog, ItemsDialogOffersTopLevelItemsOnWindows11OnlyWithoutTheSubmenu) {
    WindowsSystem system(true);
    std::vector<bool> topItemsShown;
    RunDialog(L"SETUPDLG", SetupDialogProc, 0, [&](HWND dialog) {
        WindowWatcher watcher(dialog, [&](HWND window) {
            // Only the items dialog has the mask field; any other window here is the Windows 11
            // notice, which is dismissed.
            if (GetDlgItem(window, IDC_ALWAYSARC) != nullptr) {
                topItemsShown.push_back(Visible(window, IDC_CONTEXTTOPEXTRACTTO));
                EndWith(window, IDCANCEL);
            } else {
                PostMessageW(window, WM_COMMAND, IDOK, 0);  // the notice
            }
        });
        // The first items dialog opens with the cascaded menu ticked and hides the top-level
        // items; after unticking (with its notice) the second one shows them.
        ASSERT_TRUE(Ticked(dialog, IDC_SHELLCASCADED));
        Click(dialog, IDC_SETCONTEXTMENU);
        Click(dialog, IDC_SHELLCASCADED);
        Click(dialog, IDC_SETCONTEXTMENU);
        EndWith(dialog, IDCANCEL);
    });
    EXPECT_EQ(topItemsShown, (std::vector<bool>{false, true}));
}

// Addresses passed to the help viewer in call order; a global because the viewer is a plain
// function with no context argument.
std::vector<std::wstring> helpShown;

// Records the requested address and returns a real window handle rather than null.
HWND WINAPI RecordingHelpViewer(HWND, const wchar_t* address, UINT, DWORD_PTR) {
    helpShown.push_back(address);
    return GetDesktopWindow();
}

TEST_F(SetupDialogs, HelpButtonsOpenEachDialogsOwnTopic) {
    const std::wstring helpFile = PathBesideModule(L"zelvox.chm");
    // The recording viewer is installed before either dialog runs and removed afterwards so later
    // tests get the normal viewer.
    PresetHelpViewerForTesting(RecordingHelpViewer, helpFile);
    helpShown.clear();
    RunDialog(L"SETUPDLG", SetupDialogProc, 0, [](HWND dialog) {
        Click(dialog, IDHELP);
        // The help button leaves the setup dialog open.
        EXPECT_TRUE(IsWindowVisible(dialog));
        EndWith(dialog, IDCANCEL);
    });
    RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, 0, [](HWND dialog) {
        Click(dialog, IDHELP);
        EndWith(dialog, IDCANCEL);
    });
    PresetHelpViewerForTesting(nullptr, L"");
    const std::vector<std::wstring> expected = {HelpAddress(helpFile, L"HELPIntegrationSettings"),
                                                HelpAddress(helpFile, L"HELPContextItems")};
    EXPECT_EQ(helpShown, expected);
}

TEST_F(ContextItemsDialog, TopLevelItemsStayHiddenAndUnwrittenWithTheSubmenuOrBeforeWindows11) {
    struct Case {
        bool windows11;
        LPARAM cascaded;
    };
    // Pre-Windows 11 without and with the submenu, and Windows 11 with the submenu; the cascaded
    // flag reaches the dialog through lParam.
    for (const Case& c : {Case{false, 0}, Case{false, 1}, Case{true, 1}}) {
        SCOPED_TRACE(testing::Message() << "Windows 11 " << c.windows11 << ", cascaded " << c.cascaded);
        WindowsSystem system(c.windows11);
        INT_PTR result = RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, c.cascaded, [](HWND dialog) {
            for (const TopMenuItem& item : TOP_MENU_ITEMS) EXPECT_FALSE(Visible(dialog, item.control)) << item.control;
            for (const ContextMenuItem& item : CONTEXT_MENU_ITEMS)
                EXPECT_TRUE(Visible(dialog, item.control)) << item.control;
            EndWith(dialog, IDOK);
        });
        EXPECT_EQ(result, 1);
        // OK in each case writes the classic items but no top-level items key at all.
        EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, TOP_ITEMS_KEY));
        EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, MENU_ITEMS_KEY, L"ExtrTo"));
    }
}

TEST_F(ContextItemsDialog, OnWindows11WithoutTheSubmenuEachGroupShowsOneTickedItemAtMost) {
    // Classic items whose place the top-level items take on Windows 11 without the submenu; these
    // are hidden while every other classic item stays visible.
    const wchar_t* const replacedClassicItems[] = {L"ExtrTo", L"ExtrHere", L"Extr", L"ExtrSep", L"AddTo", L"AddArc"};
    struct Case {
        const char* name;
        std::vector<std::pair<const wchar_t*, DWORD>> stored;
        // Expected tick for each top-level box; the map must hold every TOP_MENU_ITEMS control,
        // since the check after OK uses at(), which throws on a missing one.
        std::map<int, bool> shown;  // also what OK writes
    };
    const Case cases[] = {
        {"defaults",
         {},
         {{IDC_CONTEXTTOPEXTRACT, false},
          {IDC_CONTEXTTOPEXTRACTTO, true},
          {IDC_CONTEXTTOPEXTRACTHERE, false},
          {IDC_CONTEXTTOPEXTRACTSEPARATE, false},
          {IDC_CONTEXTTOPADDARC, true},
          {IDC_CONTEXTTOPADD, false}}},
        {"several ticked in a group",
         {{L"Extr", 1}, {L"ExtrTo", 1}, {L"ExtrHere", 0}, {L"ExtrSep", 1}, {L"AddArc", 0}, {L"AddTo", 1}},
         {{IDC_CONTEXTTOPEXTRACT, true},
          {IDC_CONTEXTTOPEXTRACTTO, false},
          {IDC_CONTEXTTOPEXTRACTHERE, false},
          {IDC_CONTEXTTOPEXTRACTSEPARATE, false},
          {IDC_CONTEXTTOPADDARC, false},
          {IDC_CONTEXTTOPADD, true}}},
    };
    WindowsSystem system(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case's OK wrote so each case starts from its own stored values
        // only.
        RegDeleteTreeW(HKEY_CURRENT_USER, TOP_ITEMS_KEY);
        for (const auto& [value, state] : c.stored)
            ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, TOP_ITEMS_KEY, value, state));

        RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, 0, [&](HWND dialog) {
            for (const auto& [id, ticked] : c.shown) {
                EXPECT_TRUE(Visible(dialog, id)) << id;
                EXPECT_EQ(Ticked(dialog, id), ticked) << id;
            }
            for (const ContextMenuItem& item : CONTEXT_MENU_ITEMS) {
                bool replaced = std::any_of(std::begin(replacedClassicItems), std::end(replacedClassicItems),
                                            [&](const wchar_t* name) { return std::wcscmp(name, item.value) == 0; });
                EXPECT_EQ(Visible(dialog, item.control), !replaced) << Narrow(item.value);
            }
            EndWith(dialog, IDOK);
        });
        // OK writes every top-level item as 1 or 0, matching what was shown.
        for (const TopMenuItem& item : TOP_MENU_ITEMS) {
            EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, TOP_ITEMS_KEY, item.value), c.shown.at(item.control) ? 1u : 0u)
                << Narrow(item.value);
        }
    }
}

TEST_F(ContextItemsDialog, OkWritesEveryItemAndCancelNothing) {
    INT_PTR cancelled = RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, 0, [](HWND dialog) {
        // With nothing stored, the new-archive items start ticked by default.
        EXPECT_TRUE(Ticked(dialog, IDC_CONTEXTNEWQEX));
        EXPECT_TRUE(Ticked(dialog, IDC_CONTEXTNEWZIP));
        // Flips every item and cancels; nothing may be written.
        for (const ContextMenuItem& item : CONTEXT_MENU_ITEMS) Click(dialog, item.control);
        Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(cancelled, 0);
    EXPECT_TRUE(registry_.Changes().empty()) << Narrow(Lines(registry_.Changes()));

    INT_PTR accepted = RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, 0, [](HWND dialog) {
        // Starting again from the defaults, since Cancel stored nothing, flips every item once, so
        // each stored value must be the opposite of its default.
        for (const ContextMenuItem& item : CONTEXT_MENU_ITEMS) Click(dialog, item.control);
        Click(dialog, IDOK);
    });
    EXPECT_EQ(accepted, 1);
    for (const ContextMenuItem& item : CONTEXT_MENU_ITEMS) {
        EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, MENU_ITEMS_KEY, item.value), item.defaultValue ? 0u : 1u)
            << Narrow(item.value);
    }
}

TEST_F(ContextItemsDialog, AlwaysArchiveMasksDefaultToIsoAndRoundTrip) {
    const std::wstring masks = L"*.iso;*.img;*.vhdx";
    RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, 0, [&](HWND dialog) {
        // With no stored masks the field offers the single ISO mask.
        EXPECT_EQ(WindowText(GetDlgItem(dialog, IDC_ALWAYSARC)), L"*.iso");
        SetDlgItemTextW(dialog, IDC_ALWAYSARC, masks.c_str());
        EndWith(dialog, IDOK);
    });
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, MENU_ITEMS_KEY, L"AlwaysArc"), masks);

    RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, 0, [&](HWND dialog) {
        HWND field = GetDlgItem(dialog, IDC_ALWAYSARC);
        EXPECT_EQ(WindowText(field), masks);
        // The field takes no more than OK can store.
        SetWindowTextW(field, L"");
        std::wstring typed(1100, L'x');
        SendMessageW(field, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(typed.c_str()));
        EXPECT_EQ(GetWindowTextLengthW(field), 1023);
        // An empty field is stored as an empty string; reopening does not bring the ISO default
        // back.
        SetWindowTextW(field, L"");
        EndWith(dialog, IDOK);
    });
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, MENU_ITEMS_KEY, L"AlwaysArc"), L"") << "an empty list stays empty";
}

TEST_F(ContextItemsDialog, OkSavesTheSettingsFileWhenTheStoreUsesOne) {
    const std::string original = "[Zelvox]\r\n";
    // Puts a settings file beside the program so the store writes there instead of the registry.
    assoc::SettingsFileBesideProgram settings(original);
    ASSERT_TRUE(settings.Ok());
    const std::wstring path = PathBesideModule(L"Zelvox.ini");
    // Reads the saved file as UTF-16 text; an odd trailing byte is dropped by the division.
    auto saved = [&] {
        std::string bytes = ReadBytes(path);
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    };

    RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, 0, [](HWND dialog) {
        Click(dialog, IDC_CONTEXTTEST);
        EndWith(dialog, IDCANCEL);
    });
    // Cancel leaves the file byte for byte as it was.
    EXPECT_EQ(ReadBytes(path), original);

    RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, 0, [](HWND dialog) {
        Click(dialog, IDC_CONTEXTTEST);
        SetDlgItemTextW(dialog, IDC_ALWAYSARC, L"*.img");
        EndWith(dialog, IDOK);
    });
    const std::wstring file = saved();
    // OK saves both the ticked item and the mask list as lines in the file, each ending in CR LF.
    EXPECT_NE(file.find(L"HKCU\\Setup\\MenuItems\\Test=1\r\n"), std::wstring::npos) << Narrow(file);
    EXPECT_NE(file.find(L"HKCU\\Setup\\MenuItems\\AlwaysArc=\"*.img\"\r\n"), std::wstring::npos) << Narrow(file);
    EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, MENU_ITEMS_KEY)) << "the settings live in the file";
}

}  // namespace

// The masks are file names: a right-to-left dialog mirrors everything else,
// but "*.iso" must still read "*.iso", from the field's left edge.
TEST_F(ContextItemsDialog, MaskFieldReadsLeftToRightInAMirroredDialog) {
    // Mirrored as the program runs (the process's default layout too), by
    // the dialog's own style alone, and not at all.
    enum class Layout { MirroredProcess, MirroredDialog, LeftToRight };
    // Right-to-left reading is switched on for both mirrored cases; only the first also sets the
    // process's default layout.
    for (const Layout layout : {Layout::MirroredProcess, Layout::MirroredDialog, Layout::LeftToRight}) {
        SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(layout));
        const bool rightToLeft = layout != Layout::LeftToRight;
        SetRightToLeft(rightToLeft);
        // Resets the process layout each pass so a mirrored pass does not carry into the next.
        SetProcessDefaultLayout(0);
        if (layout == Layout::MirroredProcess) ApplyProcessLayout();
        RunDialog(L"SETUPCONTEXTITEMS", ContextItemsDialogProc, 0, [&](HWND dialog) {
            const DWORD mirrored = rightToLeft ? WS_EX_LAYOUTRTL : 0;
            EXPECT_EQ(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, mirrored);
            // The boxes beside the field stay mirrored with their dialog.
            EXPECT_EQ(GetWindowLongW(GetDlgItem(dialog, IDC_CONTEXTTEST), GWL_EXSTYLE) & WS_EX_LAYOUTRTL, mirrored);

            const HWND field = GetDlgItem(dialog, IDC_ALWAYSARC);
            const LONG style = GetWindowLongW(field, GWL_EXSTYLE);
            // The mask field carries no mirroring, right-to-left reading or right alignment,
            // whatever the dialog's layout.
            EXPECT_EQ(style & (WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT), 0) << std::hex << style;
            // Where the characters are drawn: the first at the field's left
            // edge, each after the one before it, on the screen.
            RECT frame = {};
            GetWindowRect(field, &frame);
            std::vector<LONG> x;
            // The default mask "*.iso" has exactly five characters; their client positions are
            // turned into screen positions, which undo any mirroring of the field.
            for (int i = 0; i < 5; ++i) {
                const LRESULT position = SendMessageW(field, EM_POSFROMCHAR, i, 0);
                // The position comes packed as two 16-bit halves and is cast to short so a
                // negative coordinate keeps its sign.
                POINT point = {static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
                ClientToScreen(field, &point);
                x.push_back(point.x);
            }
            // The first character must lie within the left quarter of the field's width, so the
            // text starts at its left edge.
            EXPECT_LT(x[0] - frame.left, (frame.right - frame.left) / 4);
            EXPECT_TRUE(std::is_sorted(x.begin(), x.end()) && x[0] < x[4]);
            EndWith(dialog, IDCANCEL);
        });
    }
    // Restores left-to-right reading and the default process layout for the tests that follow.
    SetRightToLeft(false);
    SetProcessDefaultLayout(0);
}
