#include <gtest/gtest.h>

#include <algorithm>

#include "removal.h"
#include "support.h"
#include "sys/filesys.h"
#include "sys/log.h"
#include "sys/logfile.h"
#include "sys/paths.h"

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
                                  "message   first line<U+000D><U+000A>second line",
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
        {L"a file on the way", readOnly + L"\\sub\\run.log"},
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
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A name or value from outside (a file name, a registry value) can hold any
// character but NUL and the separator: none of them may forge a line of the
// log, however a reader splits lines.
TEST_F(RunLogTest, ControlCharactersStayOnTheirLineVisibly) {
    const struct {
        const char* what;
        std::wstring text;
        std::string logged;
    } cases[] = {
        {"a file name with a forged line", L"deleted C:\\x\r\n2026-01-01 00:00:00.000  run       exit code 0",
         "file      deleted C:\\x<U+000D><U+000A>2026-01-01 00:00:00.000  run       exit code 0"},
        {"a lone line feed and carriage return", L"a\nb\rc", "file      a<U+000A>b<U+000D>c"},
        {"tab, escape and NUL", std::wstring(L"a\tb\x1B[2Jc\0d", 10), "file      a<U+0009>b<U+001B>[2Jc<U+0000>d"},
        {"DEL and the C1 next-line",
         L"a\x7F"
         L"b\x85"
         L"c\x9F"
         L"d",
         "file      a<U+007F>b<U+0085>c<U+009F>d"},
        {"line and paragraph separators",
         L"a\u2028"
         L"b\u2029"
         L"c",
         "file      a<U+2028>b<U+2029>c"},
        {"printable text beyond ASCII is kept", L"\u00A0\u00E9\u2027\u202A",
         "file      \xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x80\xAA"},
    };
    const std::wstring path = folder_ / L"run.log";
    ASSERT_TRUE(OpenRunLog(path));
    for (const auto& c : cases) LogLine(L"file", c.text);
    CloseRunLog();
    const std::vector<std::string> entries = Entries(ReadBytes(path));
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], cases[i].logged) << cases[i].what;
}

// A log file made beforehand by someone who may not change the machine
// would hand them what SYSTEM writes: it must belong to this user,
// Administrators or SYSTEM. (Wine shows another host user's file as owned
// by Anonymous.)
TEST_F(RunLogTest, AnExistingLogOfSomeoneElseIsRefused) {
    const std::wstring theirs = folder_ / L"theirs.log";
    ASSERT_TRUE(WriteBytes(theirs, "kept"));
    ASSERT_TRUE(StartHostTool("/bin/chown 65534", {theirs}));
    for (DWORD waited = 0; OwnedByThisUser(theirs) && waited < 10000; waited += 50) Sleep(50);
    ASSERT_FALSE(OwnedByThisUser(theirs));
    EXPECT_FALSE(OpenRunLog(theirs));
    LogLine(L"run", L"exit code 0");
    EXPECT_EQ(ReadBytes(theirs), "kept");

    const std::wstring mine = folder_ / L"mine.log";
    ASSERT_TRUE(WriteBytes(mine, "earlier run\r\n"));
    ASSERT_TRUE(OpenRunLog(mine));
    LogLine(L"run", L"exit code 0");
    CloseRunLog();
    EXPECT_EQ(Entries(ReadBytes(mine)), (std::vector<std::string>{"earlier run", "run       exit code 0"}));
}

// A link anywhere on the way, or as the file, could lead the log into any
// file (on Windows also through the object manager's namespace): the log
// goes nowhere then. The same folders without the link take the log.
TEST_F(RunLogTest, ALinkOnTheWayOrAsTheFileGivesNoLog) {
    const std::wstring real = folder_ / L"real";
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((real + L"\\sub").c_str(), nullptr));
    const std::wstring linked = folder_ / L"linked";
    ASSERT_TRUE(MakeFolderLink(linked, real));
    const std::wstring target = real + L"\\target.log";
    ASSERT_TRUE(WriteBytes(target, "kept"));
    const std::wstring fileLink = folder_ / L"file-link.log";
    ASSERT_TRUE(StartHostTool("/bin/ln -s", {target, fileLink}));
    for (DWORD waited = 0; !Exists(fileLink) && waited < 10000; waited += 50) Sleep(50);
    ASSERT_TRUE(Exists(fileLink));

    const struct {
        const char* what;
        std::wstring path;
        std::wstring landsAt;
    } cases[] = {
        {"a folder link as the log's folder", linked + L"\\run.log", real + L"\\run.log"},
        {"a folder link above the log's folder", linked + L"\\sub\\run.log", real + L"\\sub\\run.log"},
        {"a file link as the log", fileLink, target},
        {"a folder link above folders that are not there", linked + L"\\new\\run.log", real + L"\\new\\run.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(OpenRunLog(c.path));
        LogLine(L"run", L"exit code 0");
        CloseRunLog();
    }
    EXPECT_FALSE(Exists(real + L"\\run.log"));
    EXPECT_FALSE(Exists(real + L"\\sub\\run.log"));
    EXPECT_FALSE(Exists(real + L"\\new"));
    EXPECT_EQ(ReadBytes(target), "kept");

    // The same places by their own paths.
    for (const std::wstring& path : {real + L"\\run.log", real + L"\\sub\\run.log", target}) {
        EXPECT_TRUE(OpenRunLog(path)) << Narrow(path);
        LogLine(L"run", L"exit code 0");
        CloseRunLog();
        EXPECT_NE(ReadBytes(path).find("exit code 0"), std::string::npos) << Narrow(path);
    }
    EXPECT_TRUE(RemoveFolderLink(linked));
    StartHostTool("/bin/rm", {fileLink});
    WaitUntilGone(fileLink, 10000);
}

// The walk compares every folder's name with the system's: the other ways
// an administrator may write the same plain path still take the log.
TEST_F(RunLogTest, OtherFormsOfAPlainPathTakeTheLog) {
    const std::wstring folder = folder_ / L"Long Folder Name";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    wchar_t shortForm[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameW(folder.c_str(), shortForm, MAX_PATH), 0u);
    ASSERT_NE(GetName(shortForm), GetName(folder)) << "no short form to try";
    wchar_t current[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    std::wstring slashes = folder;
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');

    const struct {
        const char* what;
        std::wstring path;
        std::wstring landsAt;
    } cases[] = {
        {"the short form of the folder", std::wstring(shortForm) + L"\\short.log", folder + L"\\short.log"},
        {"the short form above folders that are not there", std::wstring(shortForm) + L"\\new\\short.log",
         folder + L"\\new\\short.log"},
        {"relative to the current folder", L"relative.log", folder + L"\\relative.log"},
        {"forward slashes", slashes + L"/slashes.log", folder + L"\\slashes.log"},
        {"the extended-length form", L"\\\\?\\" + folder + L"\\extended.log", folder + L"\\extended.log"},
        {"another letter case", folder_ / L"LONG FOLDER NAME\\case.log", folder + L"\\case.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(OpenRunLog(c.path)) << Narrow(c.path);
        LogLine(L"run", L"exit code 0");
        CloseRunLog();
        EXPECT_NE(ReadBytes(c.landsAt).find("exit code 0"), std::string::npos);
    }
    SetCurrentDirectoryW(current);
}

// A new log is made for the trusted to change and Users to read, whatever
// the folder would pass on: here one where everyone may do anything. (Wine
// reads back the host's permission bits: an entry for Users shows as none.)
TEST_F(RunLogTest, ANewLogTakesNothingFromItsFolder) {
    const std::wstring open = folder_ / L"open";
    ASSERT_TRUE(CreateDirectoryW(open.c_str(), nullptr));
    ASSERT_TRUE(OpenToEveryone(open));
    const std::wstring path = open + L"\\run.log";
    ASSERT_TRUE(OpenRunLog(path));
    CloseRunLog();
    const std::set<std::string> others = OthersLetIn(path);
    for (const std::string& other : others) EXPECT_EQ(other, "S-1-5-32-545") << "Users only";
    EXPECT_EQ(others.count("unreadable"), 0u);
}

// Folders named for the log that are not there are made. The log's own
// folder is as closed as the log, whatever its parent passes on (here a
// folder where everyone may do anything); the ones above it take what their
// parent passes on. (Wine reads back the host's permission bits, and an
// entry for Users as none.)
TEST_F(RunLogTest, FoldersThatAreNotThereAreMadeForTheLog) {
    const std::wstring open = folder_ / L"open";
    ASSERT_TRUE(CreateDirectoryW(open.c_str(), nullptr));
    ASSERT_TRUE(OpenToEveryone(open));
    const std::wstring above = open + L"\\Zelvox", own = above + L"\\Logs";
    const std::wstring path = own + L"\\setup.log";
    ASSERT_TRUE(OpenRunLog(path));
    LogLine(L"run", L"exit code 0");
    CloseRunLog();
    EXPECT_NE(ReadBytes(path).find("exit code 0"), std::string::npos);
    EXPECT_FALSE(IsFolderLink(own));
    const std::set<std::string> others = OthersLetIn(own);
    for (const std::string& other : others) EXPECT_EQ(other, "S-1-5-32-545") << "Users only";
    EXPECT_EQ(OthersLetIn(above), OthersLetIn(open));
}

// A message's own line breaks, as the program writes them, join its lines.
TEST(LinesJoined, EachRunOfLineBreaksIsOneBlank) {
    const struct {
        const wchar_t* text;
        const wchar_t* joined;
    } cases[] = {
        {L"Remove the settings?\r\n\r\nContinue?", L"Remove the settings? Continue?"},
        {L"done\nC:\\Apps\\uninstall.exe", L"done C:\\Apps\\uninstall.exe"},
        {L"a\rb\n\nc", L"a b c"},
        {L"\r\nlead and trail\r\n", L" lead and trail "},
        {L"one line", L"one line"},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(LinesJoined(c.text), c.joined) << Narrow(c.text);
}

// A file that could not be deleted is logged with the system's reason; one
// that is not there is nothing to delete, and no line.
TEST_F(RunLogTest, AFailedDeletionIsLoggedWithItsError) {
    const std::wstring deleted = folder_ / L"deleted.txt", held = folder_ / L"held.txt";
    ASSERT_TRUE(WriteBytes(deleted, "x"));
    ASSERT_TRUE(WriteBytes(held, "x"));
    // Open without delete sharing: the deletion meets a sharing violation.
    UniqueHandle holder(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    const std::wstring path = folder_ / L"run.log";
    ASSERT_TRUE(OpenRunLog(path));
    EXPECT_TRUE(RemoveFile(deleted));
    EXPECT_FALSE(RemoveFile(held));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveFile(folder_ / L"missing.txt"));
    EXPECT_FALSE(RemoveFile(folder_ / L"missing\\file.txt"));
    CloseRunLog();
    holder.Reset();
    EXPECT_EQ(Entries(ReadBytes(path)), (std::vector<std::string>{
                                            "file      deleted " + Narrow(deleted),
                                            "file      could not delete " + Narrow(held) + " - error 32",
                                        }));
}
