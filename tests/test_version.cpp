/*
 * Tests WindowsVersion and IsWindows11. Each test initialises COM and resets the cached version
 * before and after, so a preset never leaks into the next test. The table shows that Windows 11
 * needs major 10 with a build of at least 22000 and a name WMI confirms, while major 11 counts at
 * once. The system's name is queried only when the build alone cannot settle it.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdlib>
#include <string>

#include "sys/version.h"

namespace {

class VersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ResetWindowsVersionForTesting();
    }
    void TearDown() override {
        ResetWindowsVersionForTesting();
        CoUninitialize();
    }
};

// Reads the test bench's Wine setting; only the exact value "winxp64" counts as XP.
bool RunsOnWindowsXp() {
    const char* version = std::getenv("QEX_WINE_VERSION");
    return version != nullptr && std::string(version) == "winxp64";
}

TEST_F(VersionTest, ReportsTheSystemsVersion) {
    // Versions pack the major number into the high byte and the minor into the low one: 0x0502 is
    // 5.2, 0x0A00 is 10.0.
    EXPECT_EQ(WindowsVersion(), RunsOnWindowsXp() ? 0x0502u : 0x0A00u);
    // Wine reports no Windows 11 build, so the system's name is never asked for.
    EXPECT_FALSE(IsWindows11());
    // Zero queries: the build alone ruled Windows 11 out.
    EXPECT_EQ(OsNameQueryCountForTesting(), 0);
}

TEST_F(VersionTest, AsksWmiForTheSystemsName) {
    if (RunsOnWindowsXp()) GTEST_SKIP() << "Wine names the system Windows XP here";
    EXPECT_TRUE(OsNameMentionsWindows10());
}

TEST_F(VersionTest, Windows11IsTheBuildAndTheName) {
    const struct {
        DWORD major, build;
        const wchar_t* name;  // null: what WMI answers (Windows 10 under Wine)
        bool windows11;
        int queries;
    } cases[] = {
        {10, 19045, L"Microsoft Windows 11 Pro", false, 0},
        {10, 21999, nullptr, false, 0},
        {10, 22000, L"Microsoft Windows 11 Pro", true, 1},
        {10, 22631, L"Microsoft Windows 10 Pro", false, 1},
        {10, 26100, L"", true, 1},
        {10, 22000, nullptr, false, 1},
        {11, 0, L"Microsoft Windows 10 Pro", true, 0},
        {6, 30000, L"Microsoft Windows 7", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.build);
        PresetWindowsVersionForTesting(c.major, 0, c.build, c.name);
        EXPECT_EQ(IsWindows11(), c.windows11);
        // The second call checks that the answer is cached: the query count stays at one per
        // preset, not two.
        EXPECT_EQ(IsWindows11(), c.windows11);
        EXPECT_EQ(OsNameQueryCountForTesting(), c.queries);
        // With minor 0 preset, 10 gives 2560, which is 0x0A00.
        EXPECT_EQ(WindowsVersion(), c.major * 256);
    }
}

}  // namespace
