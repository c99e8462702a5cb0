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
    EXPECT_FALSE(GetEnvironmentText(L"QEX_TEST_ABSENT", value));
    EXPECT_EQ(value, L"unchanged");
    SetEnvironmentVariableW(L"QEX_TEST_EMPTY", L"");
    EXPECT_FALSE(GetEnvironmentText(L"QEX_TEST_EMPTY", value));
    EXPECT_EQ(value, L"unchanged");

    const std::wstring longValue(5000, L'v');
    SetEnvironmentVariableW(L"QEX_TEST_LONG", longValue.c_str());
    EXPECT_TRUE(GetEnvironmentText(L"QEX_TEST_LONG", value));
    EXPECT_EQ(value, longValue);
    SetEnvironmentVariableW(L"QEX_TEST_LONG", L"short");
    EXPECT_TRUE(GetEnvironmentText(L"QEX_TEST_LONG", value));
    EXPECT_EQ(value, L"short");
    SetEnvironmentVariableW(L"QEX_TEST_LONG", nullptr);
    SetEnvironmentVariableW(L"QEX_TEST_EMPTY", nullptr);
}

TEST(SpecialFolder, KnownAndUnknown) {
    std::wstring path;
    ASSERT_TRUE(GetDesktopFolder(path));
    EXPECT_TRUE(IsDirectoryAttr(GetAttributes(path))) << Narrow(path);
    ASSERT_TRUE(GetSpecialFolder(path, CSIDL_APPDATA));
    EXPECT_TRUE(IsFullPath(path));
    EXPECT_FALSE(GetSpecialFolder(path, 0x7F));
    EXPECT_EQ(path, L"unknown_folder");
}
