// What the process learns about where it runs: environment variables and
// the shell's special folders.
#include <gtest/gtest.h>

#include <shlobj.h>

#include "support.h"
#include "sys/environment.h"
#include "sys/filesys.h"
#include "sys/paths.h"

TEST(Environment, TextOfAVariable) {
    std::wstring value = L"unchanged";
    EXPECT_FALSE(GetEnvironmentValue(L"QEX_TEST_ABSENT", value));
    EXPECT_EQ(value, L"unchanged");
    SetEnvironmentVariableW(L"QEX_TEST_EMPTY", L"");
    EXPECT_FALSE(GetEnvironmentValue(L"QEX_TEST_EMPTY", value));
    EXPECT_EQ(value, L"unchanged");

    const std::wstring longValue(5000, L'v');
    SetEnvironmentVariableW(L"QEX_TEST_LONG", longValue.c_str());
    EXPECT_TRUE(GetEnvironmentValue(L"QEX_TEST_LONG", value));
    EXPECT_EQ(value, longValue);
    SetEnvironmentVariableW(L"QEX_TEST_LONG", L"short");
    EXPECT_TRUE(GetEnvironmentValue(L"QEX_TEST_LONG", value));
    EXPECT_EQ(value, L"short");
    SetEnvironmentVariableW(L"QEX_TEST_LONG", nullptr);
    SetEnvironmentVariableW(L"QEX_TEST_EMPTY", nullptr);
}

TEST(SpecialFolder, KnownAndUnknown) {
    std::wstring path;
    ASSERT_TRUE(GetDesktopFolder(path));
    EXPECT_TRUE(IsDirectoryAttr(GetAttributes(path))) << Narrow(path);
    // Each folder the program asks for is the one the shell names by that
    // CSIDL: a known folder taken for the wrong one (the user's Desktop for
    // the common one, say) would put shortcuts where no removal looks.
    for (int csidl : {CSIDL_APPDATA, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_STARTMENU,
                      CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}) {
        SCOPED_TRACE(csidl);
        wchar_t expected[MAX_PATH] = {};
        ASSERT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, expected), S_OK);
        ASSERT_TRUE(GetSpecialFolder(path, csidl));
        EXPECT_EQ(path, expected);
    }
    EXPECT_FALSE(GetSpecialFolder(path, 0x7F));
    EXPECT_EQ(path, L"unknown_folder");
}
