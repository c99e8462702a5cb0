#include <gtest/gtest.h>

#include "sys/strings.h"

TEST(FormatText, PlainTextArgument) {
    std::wstring out;
    FormatText(out, L"%s\n", L"x");
    EXPECT_EQ(out, L"x\r\n");
}
