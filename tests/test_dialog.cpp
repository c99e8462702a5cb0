/*
 * Tests how dialogs take their captions, control texts and sizes from the language file, how they
 * are mirrored right to left, and how they route F1 and the Help button to a help topic.
 * DialogTemplate builds dialog layouts in memory, and DialogTest opens them, or the language
 * module's dialogs, through TestDialogProc. That procedure records geometry into the global `run`
 * at WM_INITDIALOG, before DialogPreHandler sees the message, and then records which messages got
 * past the pre-handler. Each test calls UseLanguage before opening a dialog, because the language
 * table is read first and the pre-handler applies it while the dialog initialises. TearDown undoes
 * the module, table and layout state so that later tests start left to right.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lang/langfile.h"
#include "lang/text.h"
#include "res/resource.h"
#include "support.h"
#include "sys/handles.h"
#include "sys/libraries.h"
#include "sys/paths.h"
#include "ui/dialog.h"
#include "ui/help.h"
#include "ui/ui.h"

namespace {

// Ordinals of the predefined button, static and combo box classes, which a dialog item template
// gives after a 0xFFFF marker.
constexpr WORD BUTTON = 0x0080;
constexpr WORD STATIC = 0x0082;
constexpr WORD COMBOBOX = 0x0085;

// A dialog template built in memory, for layouts the tests need.
class DialogTemplate {
public:
    // Sizes are in dialog units, and the window starts at 20,20; cdit starts at 0 and each Add
    // raises it by one.
    DialogTemplate(DWORD style, short width, short height) {
        const DLGTEMPLATE header = {
            style | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME, 0, 0, 20, 20, width, height};
        Append(&header, sizeof(header));
        data_.push_back(0);  // no menu
        data_.push_back(0);  // the standard class
        AppendText(L"Test");
        // DS_SETFONT makes the template carry a point size followed by a face name.
        data_.push_back(8);
        AppendText(L"MS Shell Dlg");
    }

    void Add(WORD atom, DWORD style, short x, short y, short width, short height, WORD id, const wchar_t* text) {
        // data_ holds WORDs, so an odd count means the next item would fall on a half DWORD.
        if (data_.size() % 2 != 0) data_.push_back(0);  // items start on a DWORD
        const DLGITEMTEMPLATE item = {style | WS_CHILD | WS_VISIBLE, 0, x, y, width, height, id};
        Append(&item, sizeof(item));
        data_.push_back(0xFFFF);
        data_.push_back(atom);
        AppendText(text);
        data_.push_back(0);  // no creation data
        // The header is reached through data_ again after the append, since the vector may have
        // moved.
        ++reinterpret_cast<DLGTEMPLATE*>(data_.data())->cdit;
    }

    // The pointer lasts only until the next Add, because growing the vector can reallocate it.
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(data_.data()); }

private:
    // Both headers copied here are 18 bytes, so count / 2 words hold them exactly.
    void Append(const void* bytes, size_t count) {
        const size_t at = data_.size();
        data_.resize(at + count / 2);
        std::memcpy(&data_[at], bytes, count);
    }
    // The copy takes the terminating null too, as the template format needs.
    void AppendText(const wchar_t* text) { data_.insert(data_.end(), text, text + std::wcslen(text) + 1); }

    std::vector<WORD> data_;
};

// The rectangle is in screen coordinates.
RECT WindowRect(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return r;
}

// A child's rectangle as it shows, from its dialog's client area's top-left
// corner on the screen (in a mirrored dialog too).
RECT PlaceInClientArea(HWND dialog, HWND child) {
    RECT client;
    GetClientRect(dialog, &client);
    // Passing the RECT as two points lets the mapping keep left below right when the dialog is
    // mirrored.
    MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT*>(&client), 2);
    RECT r = WindowRect(child);
    OffsetRect(&r, -client.left, -client.top);
    return r;
}

// What the test dialog saw, and what it is to pass to the pre-handler.
struct DialogRun {
    // The name and topic handed to DialogPreHandler with every message.
    const wchar_t* name = nullptr;
    const wchar_t* topic = nullptr;
    // Everything from here to dropped is taken at WM_INITDIALOG before the pre-handler runs, so it
    // is the layout before any SIZE scaling.
    RECT window = {};
    RECT client = {};
    std::vector<RECT> children;
    // One entry per child, in child order; a child that does not answer CB_GETDROPPEDCONTROLRECT
    // leaves its entry empty.
    std::vector<RECT> dropped;
    std::vector<UINT> received;  // every message the procedure was given
    std::vector<UINT> reached;   // those that the pre-handler passed on
    std::vector<WORD> commands;
    // A cx of 0 means no resize.
    SIZE resizeFirst = {};  // a window size to take before the pre-handler
};
// A dialog procedure has no context of its own, so the tests share this one record, and each Open
// resets it; only one dialog can be watched at a time.
DialogRun run;

INT_PTR CALLBACK TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Resizing before the snapshot makes the snapshot, and so the pre-handler's starting
        // point, the new size.
        if (run.resizeFirst.cx != 0) {
            SetWindowPos(dialog, nullptr, 0, 0, run.resizeFirst.cx, run.resizeFirst.cy, SWP_NOMOVE | SWP_NOZORDER);
        }
        run.window = WindowRect(dialog);
        GetClientRect(dialog, &run.client);
        for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
            run.children.push_back(WindowRect(child));
            RECT dropped = {};
            SendMessageW(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            run.dropped.push_back(dropped);
        }
    }
    run.received.push_back(message);
    INT_PTR result = 0;
    // A message the pre-handler takes is returned with its result and never counts as reached or
    // as a command.
    if (DialogPreHandler(dialog, message, wParam, lParam, run.name, run.topic, result)) return result;
    run.reached.push_back(message);
    if (message == WM_COMMAND) run.commands.push_back(LOWORD(wParam));
    // TRUE for WM_INITDIALOG lets the system set the default focus; 0 for anything else reports
    // the message as unhandled.
    return message == WM_INITDIALOG;
}

// Children in z-order, which is template order, so index i matches run.children[i].
std::vector<HWND> Children(HWND dialog) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

// Texts longer than 255 characters come back cut short.
std::wstring ItemText(HWND dialog, int id) {
    wchar_t text[256] = L"";
    GetDlgItemTextW(dialog, id, text, 256);
    return text;
}

std::wstring Caption(HWND dialog) {
    wchar_t text[256] = L"";
    GetWindowTextW(dialog, text, 256);
    return text;
}

class DialogTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The dialog goes before the module whose resources it was made from; the copied DLL can
        // be deleted only once it is unloaded.
        if (dialog_ != nullptr) DestroyWindow(dialog_);
        UnloadLanguageModule();
        DeleteFileW(modulePath_.c_str());
        ReleaseLanguageTable();
        // Resetting both layout settings keeps a mirrored test from mirroring the dialogs of later
        // tests.
        SetRightToLeft(false);
        SetProcessDefaultLayout(0);
    }

    void UseLanguage(const std::wstring& body) {
        // The file is written as UTF-16LE with a byte order mark, two bytes per wchar_t, under the
        // messages header.
        const std::wstring text = L"\uFEFF***messages***\r\n" + body;
        ASSERT_TRUE(WriteBytes(folder_ / L"uninstall.lng",
                               std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2)));
        // The table is read at once, so it must be in place before the dialog is opened.
        ReadLanguageFile(folder_ / L"uninstall.lng");
    }

    // The test language module's dialogs, as the program opens them.
    HWND OpenModuleDialog(const wchar_t* name, const wchar_t* topic) {
        // On the first call the language module is still the program itself, so the test DLL is
        // copied beside the program and loaded; later calls reuse it.
        if (ResourceModule() == ProgramInstance()) {
            EXPECT_TRUE(CopyFileW((BinDir() + L"\\qexlng.dll").c_str(), modulePath_.c_str(), FALSE));
            LoadLanguageModule(GetModuleHandleW(nullptr));
        }
        run = DialogRun();
        run.name = name;
        run.topic = topic;
        dialog_ = CreateDialogParamW(ResourceModule(), name, nullptr, TestDialogProc, 0);
        EXPECT_NE(dialog_, nullptr);
        return dialog_;
    }

    HWND Open(const DialogTemplate& dialogTemplate, const wchar_t* name = L"TESTDLG", SIZE resizeFirst = {}) {
        // Destroying the previous dialog lets a loop call Open again on the same fixture.
        if (dialog_ != nullptr) DestroyWindow(dialog_);
        run = DialogRun();
        run.name = name;
        run.resizeFirst = resizeFirst;
        dialog_ =
            CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialogTemplate.Get(), nullptr, TestDialogProc, 0);
        EXPECT_NE(dialog_, nullptr);
        return dialog_;
    }

    ScratchFolder folder_;
    HWND dialog_ = nullptr;
    // The copy of the test language DLL, removed again in TearDown.
    const std::wstring modulePath_ = PathBesideModule(L"qexlng.dll");
};

TEST_F(DialogTest, ControlTextsAndCaptionComeFromTheLanguageFile) {
    UseLanguage(
        L":DIALOG SETUPDLG\r\n"
        L"CAPTION Param\u00E8tres de Zelvox\r\n"
        L"IDC_ASSOCWITH Associer Zelvox \u00E0\r\n"
        L"IDC_SHELLEXT Int\u00E9grer au menu contextuel\r\n"
        L"IDOK Continuer\r\n"
        L"IDC_NOSUCHCONTROL Rien\r\n"
        L":DIALOG SETUPCONTEXTITEMS\r\n"
        L"IDHELP Aide des \u00E9l\u00E9ments\r\n"
        L"IDOK Pas ici\r\n");
    // The texts the language file does not replace are the module's own template texts.
    const HWND dialog = OpenModuleDialog(L"SETUPDLG", L"HELPIntegrationSettings");
    EXPECT_EQ(Caption(dialog), L"Param\u00E8tres de Zelvox");
    EXPECT_EQ(ItemText(dialog, IDC_ASSOCWITH), L"Associer Zelvox \u00E0");
    EXPECT_EQ(ItemText(dialog, IDC_SHELLEXT), L"Int\u00E9grer au menu contextuel");
    EXPECT_EQ(ItemText(dialog, IDOK), L"Continuer");
    // Untranslated items and other dialogs' keys leave the template's texts.
    EXPECT_EQ(ItemText(dialog, IDHELP), L"Hilfe");
    EXPECT_EQ(ItemText(dialog, IDC_LINKDESKTOP), L"Auf den Desktop");
}

// The program's own dialogs: every key of a dialog names one of its
// controls, and each takes its text from the language file.
TEST_F(DialogTest, EveryKeyReachesItsControlInTheProgramsDialogs) {
    // Loading riched20.dll registers the rich edit window classes, and the handle keeps it loaded
    // for the whole loop.
    UniqueModule richEdit(LoadSystemLibrary(L"riched20.dll"));
    for (const wchar_t* name : {L"SETUPDLG", L"DONEDLG", L"SETUPCONTEXTITEMS"}) {
        SCOPED_TRACE(Narrow(name));
        char prefix[DIALOG_KEY_CAPACITY];
        MakeDialogKey(name, L"", prefix);
        std::wstring body = std::wstring(L":DIALOG ") + name + L"\r\nCAPTION Caption of " + name + L"\r\n";
        for (const LanguageKey& key : LANGUAGE_KEYS) {
            // Only keys that start with this dialog's prefix belong to it, and what follows the
            // prefix is the control name as the file spells it; id 0 is skipped.
            if (key.id == 0 || std::strncmp(key.name, prefix, std::strlen(prefix)) != 0) continue;
            const std::string item = key.name + std::strlen(prefix);
            // Each control's text carries its id, so a key that reached the wrong control shows up
            // as a mismatch.
            body += std::wstring(item.begin(), item.end()) + L" Text " + std::to_wstring(key.id) + L"\r\n";
        }
        UseLanguage(body);
        run = DialogRun();
        run.name = name;
        const HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), name, nullptr, TestDialogProc, 0);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(Caption(dialog), std::wstring(L"Caption of ") + name);
        for (const LanguageKey& key : LANGUAGE_KEYS) {
            if (key.id == 0 || std::strncmp(key.name, prefix, std::strlen(prefix)) != 0) continue;
            EXPECT_NE(GetDlgItem(dialog, key.id), nullptr) << key.name;
            EXPECT_EQ(ItemText(dialog, key.id), L"Text " + std::to_wstring(key.id)) << key.name;
        }
        DestroyWindow(dialog);
    }
}

TEST_F(DialogTest, ADialogSectionInAnotherCaseTranslatesNothing) {
    // Section names match case-sensitively, so even the SIZE line here is ignored and the width
    // stays the same.
    UseLanguage(L":DIALOG setupdlg\r\nCAPTION Param\u00E8tres\r\nIDOK Continuer\r\nSIZE 150*150\r\n");
    const HWND dialog = OpenModuleDialog(L"SETUPDLG", nullptr);
    EXPECT_EQ(Caption(dialog), L"Zelvox-Einrichtung");
    EXPECT_EQ(ItemText(dialog, IDOK), L"OK");
    const RECT after = WindowRect(dialog);
    EXPECT_EQ(after.right - after.left, run.window.right - run.window.left);
}

// A label, a check box and an OK button in the bottom right corner, in dialog units.
DialogTemplate ThreeControls(DWORD style) {
    DialogTemplate dialogTemplate(style, 200, 120);
    dialogTemplate.Add(STATIC, SS_LEFT, 7, 7, 120, 10, 100, L"Label");
    dialogTemplate.Add(BUTTON, BS_AUTOCHECKBOX, 7, 20, 120, 10, 101, L"Check");
    dialogTemplate.Add(BUTTON, BS_PUSHBUTTON, 140, 98, 50, 14, IDOK, L"OK");
    return dialogTemplate;
}

// Where a scaled dialog's children must land: their old place relative to
// the client area's corner as the frame sizes locate it (the right one in a
// mirrored dialog), times the percentages.
void ExpectChildrenScaled(HWND dialog, int sx, int sy, size_t count) {
    const bool mirrored = (GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
    RECT client;
    GetClientRect(dialog, &client);
    const int64_t frameWidth = (run.window.right - run.window.left + 1) - run.client.right;
    const int64_t frameHeight = (run.window.bottom - run.window.top + 1) - run.client.bottom;
    // The top offset is the frame height less the bottom frame, so it takes in the caption.
    const int64_t top = frameHeight - GetSystemMetrics(SM_CYFIXEDFRAME);
    // A child keeps its place relative to the window's corner (the right one
    // when mirrored) when the window moves and grows, so the places before
    // serve.
    const RECT& window = run.window;
    const std::vector<HWND> children = Children(dialog);
    ASSERT_EQ(children.size(), run.children.size());
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const RECT& r = run.children[i];
        const RECT now = PlaceInClientArea(dialog, children[i]);
        if (mirrored) {
            EXPECT_EQ(client.right - now.right, (window.right - r.right - frameWidth / 2) * sx / 100);
        } else {
            EXPECT_EQ(now.left, (r.left - frameWidth / 2 - window.left) * sx / 100);
        }
        EXPECT_EQ(now.top, (r.top - top - window.top) * sy / 100);
        // Widths and heights use the inclusive size, the same +1 the window size uses.
        EXPECT_EQ(now.right - now.left, (r.right - r.left + 1) * sx / 100);
        EXPECT_EQ(now.bottom - now.top, (r.bottom - r.top + 1) * sy / 100);
    }
}

TEST_F(DialogTest, SizeTextsThatLeaveTheDialogAlone) {
    // Equal percentages, zero or negative ones, a single number, a quoted value and non-numbers
    // all leave the window and every child where they were.
    for (const wchar_t* size : {L"100*100", L"0*120", L"120*0", L"-5*100", L"120", L"\" 120*100\"", L"x*y"}) {
        SCOPED_TRACE(Narrow(size));
        UseLanguage(std::wstring(L":DIALOG TESTDLG\r\nSIZE ") + size + L"\r\n");
        const HWND dialog = Open(ThreeControls(0));
        const RECT after = WindowRect(dialog);
        EXPECT_TRUE(EqualRect(&after, &run.window));
        const std::vector<HWND> children = Children(dialog);
        for (size_t i = 0; i < children.size(); ++i) {
            const RECT child = WindowRect(children[i]);
            EXPECT_TRUE(EqualRect(&child, &run.children[i]));
        }
    }
}

TEST_F(DialogTest, SizeScalesOneDirectionAndGrowsTheOtherByOne) {
    const struct {
        const wchar_t* size;
        int sx, sy;
    } cases[] = {{L"100*120", 100, 120}, {L"120*100", 120, 100}, {L"150*130", 150, 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.size));
        UseLanguage(std::wstring(L":DIALOG TESTDLG\r\nSIZE ") + c.size + L"\r\n");
        const HWND dialog = Open(ThreeControls(0));
        const RECT after = WindowRect(dialog);
        const int width = run.window.right - run.window.left;
        const int height = run.window.bottom - run.window.top;
        // Not centred: the top-left corner stays.
        EXPECT_EQ(after.left, run.window.left);
        EXPECT_EQ(after.top, run.window.top);
        // The new width is the scaled client width plus the old frame, where the frame is width +
        // 1 - client. For example, client 394 and width 400 at 120% give 472 + 7 = 479.
        EXPECT_EQ(after.right - after.left, run.client.right * c.sx / 100 + (width + 1 - run.client.right));
        EXPECT_EQ(after.bottom - after.top, run.client.bottom * c.sy / 100 + (height + 1 - run.client.bottom));
        if (c.sx == 100) {
            EXPECT_EQ(after.right - after.left, width + 1);
        }
        if (c.sy == 100) {
            EXPECT_EQ(after.bottom - after.top, height + 1);
        }
        ExpectChildrenScaled(dialog, c.sx, c.sy, run.children.size());
    }
}

TEST_F(DialogTest, WorkedExampleOnA400By300Window) {
    UseLanguage(L":DIALOG TESTDLG\r\nSIZE 110*100\r\n");
    // The window is made 400 by 300 before the snapshot, so the numbers of the worked example
    // hold.
    const HWND dialog = Open(ThreeControls(0), L"TESTDLG", {400, 300});
    ASSERT_EQ(run.window.right - run.window.left, 400);
    ASSERT_EQ(run.window.bottom - run.window.top, 300);
    const RECT after = WindowRect(dialog);
    EXPECT_EQ(after.left, run.window.left);
    EXPECT_EQ(after.top, run.window.top);
    // A dialog frame of 3 pixels a side leaves a client area 394 wide, as in
    // the worked example: 394 * 110 / 100 + (401 - 394) = 440.
    ASSERT_EQ(run.client.right, 394);
    EXPECT_EQ(after.right - after.left, 440);
    // At 100 per cent the height is one more than before.
    EXPECT_EQ(after.bottom - after.top, 301);
}

TEST_F(DialogTest, ACentredDialogStaysOnItsCentre) {
    UseLanguage(L":DIALOG TESTDLG\r\nSIZE 140*125\r\n");
    const HWND dialog = Open(ThreeControls(DS_CENTER));
    const RECT after = WindowRect(dialog);
    const int width = run.window.right - run.window.left + 1;
    const int height = run.window.bottom - run.window.top + 1;
    const int newWidth = run.client.right * 140 / 100 + width - run.client.right;
    const int newHeight = run.client.bottom * 125 / 100 + height - run.client.bottom;
    EXPECT_EQ(after.right - after.left, newWidth);
    EXPECT_EQ(after.bottom - after.top, newHeight);
    // The corner moves by half the growth; a width going from 300 to 400 moves the left edge 50
    // pixels to the left.
    EXPECT_EQ(after.left, run.window.left + (width - newWidth) / 2);
    EXPECT_EQ(after.top, run.window.top + (height - newHeight) / 2);
    ExpectChildrenScaled(dialog, 140, 125, run.children.size());
}

TEST_F(DialogTest, ADropDownListGrowsWithItsBox) {
    DialogTemplate dialogTemplate(0, 200, 120);
    dialogTemplate.Add(COMBOBOX, CBS_DROPDOWNLIST | WS_VSCROLL, 7, 7, 120, 80, 100, L"");
    dialogTemplate.Add(COMBOBOX, CBS_SIMPLE, 7, 30, 120, 60, 101, L"");
    UseLanguage(L":DIALOG TESTDLG\r\nSIZE 100*150\r\n");
    const HWND dialog = Open(dialogTemplate);
    ASSERT_TRUE(IsComboBox(GetDlgItem(dialog, 100)));

    const RECT box = run.children[0];
    const RECT list = run.dropped[0];
    // The box plus its list, both scaled as inclusive heights, is the height the list must reach.
    const int expected = (box.bottom - box.top + 1) * 150 / 100 + (list.bottom - list.top + 1) * 150 / 100;
    // The box keeps its own height; the list takes what the new height
    // asks for beyond it.
    RECT dropped = {};
    // The dropped list rectangle is read from the control as it is after scaling.
    SendDlgItemMessageW(dialog, 100, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
    const RECT boxAfter = WindowRect(GetDlgItem(dialog, 100));
    EXPECT_EQ(boxAfter.bottom - boxAfter.top, box.bottom - box.top);
    EXPECT_EQ((boxAfter.bottom - boxAfter.top) + (dropped.bottom - dropped.top), expected);

    // A simple combo box shows its list all the time: its window is scaled
    // like any other.
    const RECT simple = WindowRect(GetDlgItem(dialog, 101));
    EXPECT_EQ(simple.bottom - simple.top, (run.children[1].bottom - run.children[1].top + 1) * 150 / 100);
}

TEST_F(DialogTest, OnlyTheFirst512ChildrenAreScaled) {
    DialogTemplate dialogTemplate(0, 300, 200);
    // Thirty statics to a row, 9 dialog units apart, give 20 rows of 600 children.
    for (WORD i = 0; i < 600; ++i) {
        dialogTemplate.Add(STATIC, SS_LEFT, static_cast<short>(4 + (i % 30) * 9), static_cast<short>(4 + (i / 30) * 9),
                           8, 8, static_cast<WORD>(1000 + i), L"x");
    }
    UseLanguage(L":DIALOG TESTDLG\r\nSIZE 150*100\r\n");
    const HWND dialog = Open(dialogTemplate);
    ASSERT_EQ(run.children.size(), 600u);
    ExpectChildrenScaled(dialog, 150, 100, 512);
    const std::vector<HWND> children = Children(dialog);
    // Children past the 512th keep their screen rectangles exactly.
    for (size_t i = 512; i < 600; ++i) {
        const RECT now = WindowRect(children[i]);
        EXPECT_TRUE(EqualRect(&now, &run.children[i])) << i;
    }
}

TEST_F(DialogTest, HugePercentagesStayWithinTheWindowsRange) {
    // The last percentage does not fit in 64 bits; the dialog must still exist, be larger than
    // before and keep its corner off the negative side of the screen.
    for (const wchar_t* size : {L"99999999*100", L"100*99999999", L"99999999999999999999*100"}) {
        SCOPED_TRACE(Narrow(size));
        UseLanguage(std::wstring(L":DIALOG TESTDLG\r\nSIZE ") + size + L"\r\n");
        const HWND dialog = Open(ThreeControls(DS_CENTER));
        ASSERT_TRUE(IsWindow(dialog));
        const RECT after = WindowRect(dialog);
        EXPECT_GT(after.right - after.left + after.bottom - after.top,
                  run.window.right - run.window.left + run.window.bottom - run.window.top);
        EXPECT_GE(after.left, 0);
        EXPECT_GE(after.top, 0);
    }
}

TEST_F(DialogTest, RightToLeftMirrorsDialogsCreatedAfterStart) {
    const struct {
        bool rightToLeft;
        bool processLayout;
    } cases[] = {{true, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rightToLeft << c.processLayout);
        SetRightToLeft(c.rightToLeft);
        // Clearing the process layout before each case shows that the mirroring comes from
        // SetRightToLeft alone, whatever ApplyProcessLayout did.
        SetProcessDefaultLayout(0);
        if (c.processLayout) ApplyProcessLayout();
        const HWND dialog = Open(ThreeControls(0));
        EXPECT_EQ((GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0, c.rightToLeft);
    }
}

TEST_F(DialogTest, AMirroredDialogScalesAsItShows) {
    SetRightToLeft(true);
    UseLanguage(L":DIALOG TESTDLG\r\nSIZE 150*120\r\n");
    const HWND dialog = Open(ThreeControls(0));
    ASSERT_NE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
    // The label sits at the right, the OK button at the bottom left.
    const RECT label = WindowRect(GetDlgItem(dialog, 100));
    const RECT ok = WindowRect(GetDlgItem(dialog, IDOK));
    // Mirrored, the label that the template puts on the left ends up further right than the OK
    // button.
    EXPECT_GT(label.right, ok.right);
    ExpectChildrenScaled(dialog, 150, 120, run.children.size());
}

// Stands in for the help control.
std::vector<std::wstring> helpAddresses;
// It records each address it is asked to open and returns a non-null window.
HWND WINAPI RecordHelp(HWND, const wchar_t* address, UINT, DWORD_PTR) {
    helpAddresses.push_back(address);
    return GetDesktopWindow();
}

// IsDialogMessageW gives the modeless dialog the keyboard handling a modal one gets, so F1 turns
// into WM_HELP.
void PumpMessages(HWND dialog, DWORD milliseconds) {
    const DWORD end = GetTickCount() + milliseconds;
    while (GetTickCount() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageW(dialog, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        Sleep(10);
    }
}

void PressF1(HWND dialog) {
    // The dialog must be in the foreground with a focused control, because SendInput feeds the
    // foreground input queue; the first pump lets the focus settle.
    SetForegroundWindow(dialog);
    SetFocus(GetDlgItem(dialog, IDOK));
    PumpMessages(dialog, 200);
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_F1;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
    PumpMessages(dialog, 500);
}

class DialogHelpTest : public DialogTest {
protected:
    void SetUp() override {
        helpAddresses.clear();
        // Every help request goes to RecordHelp, with this path as the help file the addresses are
        // built from.
        PresetHelpViewerForTesting(RecordHelp, L"C:\\Zelvox\\zelvox.chm");
    }
};

TEST_F(DialogHelpTest, F1OpensTheDialogsTopic) {
    const HWND dialog = OpenModuleDialog(L"SETUPCONTEXTITEMS", L"HELPContextItems");
    PressF1(dialog);
    ASSERT_EQ(helpAddresses.size(), 1u);
    // The address is the help file, then "::/html/", then the topic, then ".htm".
    EXPECT_EQ(helpAddresses[0], L"C:\\Zelvox\\zelvox.chm::/html/HELPContextItems.htm");
    EXPECT_NE(std::find(run.received.begin(), run.received.end(), static_cast<UINT>(WM_HELP)), run.received.end());
    // The pre-handler answered WM_HELP itself, so the procedure never got it.
    for (UINT message : run.reached) EXPECT_NE(message, static_cast<UINT>(WM_HELP));
}

TEST_F(DialogHelpTest, F1WithoutTopicIsSwallowed) {
    const HWND dialog = OpenModuleDialog(L"DONEDLG", nullptr);
    PressF1(dialog);
    EXPECT_TRUE(helpAddresses.empty());
    // F1 did arrive, and the pre-handler kept it from the procedure.
    EXPECT_NE(std::find(run.received.begin(), run.received.end(), static_cast<UINT>(WM_HELP)), run.received.end());
    for (UINT message : run.reached) EXPECT_NE(message, static_cast<UINT>(WM_HELP));
}

TEST_F(DialogHelpTest, TheHelpButtonReachesHelpAndTheDialog) {
    const HWND dialog = OpenModuleDialog(L"SETUPDLG", L"HELPIntegrationSettings");
    SendDlgItemMessageW(dialog, IDHELP, BM_CLICK, 0, 0);
    PumpMessages(dialog, 100);
    ASSERT_EQ(helpAddresses.size(), 1u);
    EXPECT_EQ(helpAddresses[0], L"C:\\Zelvox\\zelvox.chm::/html/HELPIntegrationSettings.htm");
    // The click both opens the topic and still reaches the procedure as one WM_COMMAND carrying
    // IDHELP.
    ASSERT_EQ(run.commands.size(), 1u);
    EXPECT_EQ(run.commands[0], IDHELP);
}

TEST(DialogHelpers, ComboBoxIsTheExactClassName) {
    DialogTemplate dialogTemplate(0, 100, 60);
    dialogTemplate.Add(COMBOBOX, CBS_DROPDOWN, 4, 4, 60, 40, 100, L"");
    dialogTemplate.Add(BUTTON, BS_PUSHBUTTON, 4, 20, 60, 14, 101, L"B");
    // Resetting run gives TestDialogProc a null name and topic for this dialog.
    run = DialogRun();
    const HWND dialog =
        CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialogTemplate.Get(), nullptr, TestDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetWindowClass(GetDlgItem(dialog, 100)), L"ComboBox");
    EXPECT_TRUE(IsComboBox(GetDlgItem(dialog, 100)));
    EXPECT_FALSE(IsComboBox(GetDlgItem(dialog, 101)));
    // A null window yields an empty class name, and IsComboBox is false for it.
    EXPECT_EQ(GetWindowClass(nullptr), L"");
    EXPECT_FALSE(IsComboBox(nullptr));
    DestroyWindow(dialog);
}

}  // namespace
