// The user-interface helpers every dialog shares: the dialog font as the
// screen resolution sets it, and fields that read left to right in a
// mirrored dialog.
#include <gtest/gtest.h>

#include "ui/ui.h"

TEST(DialogFont, HeightFollowsTheScreenResolution) {
    // The test bench sets the resolution through QEX_WINE_DPI; 96 otherwise.
    wchar_t setting[16] = {};
    const int dpi = GetEnvironmentVariableW(L"QEX_WINE_DPI", setting, 16) != 0 ? _wtoi(setting) : 96;
    const struct {
        int dpi;
        int height;
    } heights[] = {{96, -12}, {120, -15}, {144, -18}, {168, -21}};
    int expected = 0;
    for (const auto& h : heights) {
        if (h.dpi == dpi) expected = h.height;
    }
    ASSERT_NE(expected, 0) << "no expectation for " << dpi << " dpi";
    EXPECT_EQ(DialogFontHeight(), expected);

    CreateTitleFont();
    LOGFONTW font = {};
    ASSERT_EQ(GetObjectW(TitleFont(), sizeof(font), &font), static_cast<int>(sizeof(font)));
    EXPECT_EQ(font.lfHeight, expected);
    EXPECT_EQ(font.lfWeight, FW_BOLD);
    EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg");
    DeleteTitleFont();
    EXPECT_EQ(TitleFont(), nullptr);
}

TEST(RightToLeft, AFieldThatReadsLeftToRightDropsEveryMirroredStyle) {
    constexpr LONG MIRRORED = WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT;
    HWND window = CreateWindowExW(MIRRORED, L"EDIT", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ReadLeftToRight(window);
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & MIRRORED, 0);
    DestroyWindow(window);
}
