#include <gtest/gtest.h>

#include "support.h"
#include "sys/filesys.h"
#include "sys/log.h"

namespace {

const std::string BOM = "\xEF\xBB\xBF";

// The lines of a log without their time stamps (the first 25 characters).
std::vector<std::string> Entries(const std::string& bytes) {
    std::vector<std::string> entries;
    size_t start = bytes.compare(0, BOM.size(), BOM) == 0 ? BOM.size() : 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        entries.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    for (std::string& entry : entries) {
        if (entry.size() >= 25 && entry[4] == '-' && entry[19] == '.') entry.erase(0, 25);
    }
    return entries;
}

class RunLogTest : public testing::Test {
protected:
    void TearDown() override { CloseRunLog(); }
    ScratchFolder folder_;
};

}  // namespace

TEST_F(RunLogTest, NewFileStartsWithTheMarkAndHoldsUtf8Lines) {
    const std::wstring path = folder_ / L"run.log";
    ASSERT_TRUE(OpenRunLog(path));
    LogLine(L"registry", L"set HKCU\\Software\\Zelvox \u00C4rger \u2713");
    LogLine(L"message", L"first line\r\nsecond line");
    CloseRunLog();

    const std::string bytes = ReadBytes(path);
    ASSERT_EQ(bytes.compare(0, BOM.size(), BOM), 0);
    EXPECT_EQ(Entries(bytes), (std::vector<std::string>{
                                  "registry  set HKCU\\Software\\Zelvox \xC3\x84rger \xE2\x9C\x93",
                                  "message   first line",
                                  std::string(35, ' ') + "second line",
                              }));
}

TEST_F(RunLogTest, AnExistingFileIsAppendedToWithoutASecondMark) {
    const std::wstring path = folder_ / L"run.log";
    ASSERT_TRUE(WriteBytes(path, BOM + "earlier run\r\n"));
    ASSERT_TRUE(OpenRunLog(path));
    LogLine(L"exit", L"0");
    CloseRunLog();
    EXPECT_EQ(Entries(ReadBytes(path)), (std::vector<std::string>{"earlier run", "exit      0"}));
}

// No log, and nothing else either: the lines of a run without one go nowhere.
TEST_F(RunLogTest, APlaceThatCannotHoldALogGivesNone) {
    const std::wstring readOnly = folder_ / L"read-only.log";
    ASSERT_TRUE(WriteBytes(readOnly, "kept"));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::wstring linked = folder_ / L"linked.log";
    const std::wstring secondName = folder_ / L"second-name.log";
    ASSERT_TRUE(WriteBytes(linked, "kept"));
    ASSERT_TRUE(CreateHardLinkW(secondName.c_str(), linked.c_str(), nullptr));

    struct Case {
        const wchar_t* what;
        std::wstring path;
    };
    std::vector<Case> cases = {
        {L"a folder that does not exist", folder_ / L"missing\\run.log"},
        {L"a read-only file", readOnly},
        {L"a folder", folder_.Path()},
        {L"a device", L"\\\\.\\NUL"},
        {L"no name", L""},
        {L"a file with a second name", linked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(OpenRunLog(c.path));
        EXPECT_FALSE(IsRunLogOpen());
        LogLine(L"exit", L"0");
    }
    EXPECT_EQ(ReadBytes(readOnly), "kept");
    EXPECT_EQ(ReadBytes(linked), "kept");
    EXPECT_FALSE(FileExists(folder_ / L"missing"));
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}
