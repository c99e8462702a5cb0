/*
 * Checks how help is opened: HelpAddress turns a topic into a compiled-help address, ShowHelp
 * loads the help control from the system folder, and, with the viewer replaced through
 * PresetHelpViewerForTesting, a failed open is retried once under the file's short path. The retry
 * tests share the recorded calls and the showWindow switch, which SetUp resets before each test so
 * no test sees another's calls.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <htmlhelp.h>

#include <string>
#include <vector>

#include "support.h"
#include "sys/paths.h"
#include "ui/help.h"

namespace {

TEST(HelpAddress, NamesTheTopicsPageAndAnchor) {
    const std::wstring file = L"C:\\Program Files\\Zelvox\\zelvox.chm";
    const struct {
        const wchar_t* topic;
        const wchar_t* address;
    } cases[] = {
        {L"", L"C:\\Program Files\\Zelvox\\zelvox.chm"},
        {L"HELPIntegrationSettings", L"C:\\Program Files\\Zelvox\\zelvox.chm::/html/HELPIntegrationSettings.htm"},
        {L"page#part", L"C:\\Program Files\\Zelvox\\zelvox.chm::/html/page.htm#part"},
        {L"a#b#c", L"C:\\Program Files\\Zelvox\\zelvox.chm::/html/a#b.htm#c"},
        {L"#top", L"C:\\Program Files\\Zelvox\\zelvox.chm::/html/.htm#top"},
    };
    // An empty topic yields the bare file; otherwise only the last '#' splits page from anchor, so
    // "a#b#c" gives page "a#b.htm" with anchor "c", and "#top" an empty page name.
    for (const auto& c : cases) EXPECT_EQ(HelpAddress(file, c.topic), c.address);
}

// The first test here to open help: the control is loaded from the system
// folder even with a file of its name beside the program, where a load by
// bare name would look first.
TEST(ShowHelp, LoadsTheHelpControlFromTheSystemFolder) {
    const std::wstring decoy = PathBesideModule(L"hhctrl.ocx");
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\qexlng.dll").c_str(), decoy.c_str(), FALSE));
    // Were the control already loaded, the checks below could not tell which file a load came
    // from.
    ASSERT_EQ(GetModuleHandleW(L"hhctrl.ocx"), nullptr);

    ShowHelp(L"HELPIntegrationSettings");

    wchar_t systemFolder[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(systemFolder, MAX_PATH), 0u);
    EXPECT_NE(GetModuleHandleW(JoinPath(systemFolder, L"hhctrl.ocx").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW(decoy.c_str()), nullptr);
    EXPECT_TRUE(DeleteFileW(decoy.c_str()));
}

// Stands in for the help control's entry: records each call and shows no
// window unless told to.
struct HelpCall {
    std::wstring address;
    UINT command;
};
std::vector<HelpCall> calls;
bool showWindow = false;

HWND WINAPI RecordHelpCall(HWND owner, const wchar_t* address, UINT command, DWORD_PTR) {
    // Every call must be owned by the desktop window.
    EXPECT_EQ(owner, GetDesktopWindow());
    calls.push_back({address, command});
    // A null window stands for an open that failed, the only case in which ShowHelp retries.
    return showWindow ? GetDesktopWindow() : nullptr;
}

class HelpRetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        showWindow = false;
    }

    // A help file whose folder the ANSI code page cannot spell.
    std::wstring GreekHelpFile() {
        const std::wstring folder = scratch_ / L"\u0392\u03BF\u03AE\u03B8\u03B5\u03B9\u03B1";
        EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const std::wstring file = folder + L"\\zelvox.chm";
        EXPECT_TRUE(WriteBytes(file, "not really help"));
        return file;
    }

    ScratchFolder scratch_;
};

TEST_F(HelpRetryTest, RetriesOnceWithTheShortPath) {
    const std::wstring file = GreekHelpFile();
    wchar_t shortPath[MAX_PATH];
    ASSERT_NE(GetShortPathNameW(file.c_str(), shortPath, MAX_PATH), 0u);
    // Without a distinct short path the retry could not be told apart from the first call.
    ASSERT_NE(file, shortPath);
    PresetHelpViewerForTesting(RecordHelpCall, file);

    ShowHelp(L"page#part");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].address, file + L"::/html/page.htm#part");
    EXPECT_EQ(calls[1].address, std::wstring(shortPath) + L"::/html/page.htm#part");
    // A topic is shown with HH_DISPLAY_TOPIC; the empty topic below uses HH_DISPLAY_TOC instead.
    EXPECT_EQ(calls[1].command, static_cast<UINT>(HH_DISPLAY_TOPIC));

    // The short path stays; there is no second retry.
    calls.clear();
    ShowHelp(L"");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, shortPath);
    EXPECT_EQ(calls[0].command, static_cast<UINT>(HH_DISPLAY_TOC));
}

TEST_F(HelpRetryTest, NoRetryWhenThePathIsPlainOrHelpShows) {
    const std::wstring plain = scratch_ / L"zelvox.chm";
    ASSERT_TRUE(WriteBytes(plain, "not really help"));
    PresetHelpViewerForTesting(RecordHelpCall, plain);
    ShowHelp(L"HELPContextItems");
    // The viewer fails here too, yet no retry follows: the ANSI code page can spell this path.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, plain + L"::/html/HELPContextItems.htm");

    calls.clear();
    // With a window returned, even the Greek path gets no retry.
    showWindow = true;
    PresetHelpViewerForTesting(RecordHelpCall, GreekHelpFile());
    ShowHelp(L"HELPContextItems");
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
