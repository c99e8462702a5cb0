/*
 * Tests the reader of translation files: each test writes bytes to a scratch file, reads them into
 * the process's language table and looks them up by string id, by entry name, or by dialog and
 * control. Entries are named "s:" for the strings section, "@Menu:" for a menu section and
 * "$Dialog:" for a dialog section. The last test checks the built-in key list instead of a file.
 * The table and the text direction are process state, so each test starts from whatever the
 * fixture's clean-up left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "lang/langfile.h"
#include "lang/text.h"
#include "res/resource.h"
#include "support.h"

// Only name and text are compared, so EXPECT_EQ on whole entry vectors checks exactly these two
// fields.
bool operator==(const LanguageEntry& a, const LanguageEntry& b) { return a.name == b.name && a.text == b.text; }

namespace {

// A language file in a scratch folder, parsed into the process's table.
class LanguageFileTest : public ::testing::Test {
protected:
    // The table and the direction outlive a test; without this reset, a later test could pass on
    // entries or a right-to-left flag left by an earlier one.
    void TearDown() override {
        ReleaseLanguageTable();
        SetRightToLeft(false);
    }

    // The text in the system ANSI code page (1252 here).
    void ParseAnsi(const std::wstring& text) {
        // Two bytes per character leaves room for double-byte code pages. On failure
        // WideCharToMultiByte returns 0, and the resize then leaves an empty file.
        std::string bytes(text.size() * 2 + 1, '\0');
        const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &bytes[0],
                                               static_cast<int>(bytes.size()), nullptr, nullptr);
        bytes.resize(length);
        ParseBytes(bytes);
    }

    // UTF-16 little-endian with a byte-order mark.
    void ParseUtf16(const std::wstring& text) { ParseBytes("\xFF\xFE" + Utf16Bytes(text)); }

    // ASSERT_TRUE returns only from this helper, so a failed write skips the read, but the calling
    // test goes on with the old table.
    void ParseBytes(const std::string& bytes) {
        ASSERT_TRUE(WriteBytes(path_, bytes));
        ReadLanguageFile(path_);
    }

    // On Windows wchar_t is two bytes, so this gives UTF-16 little-endian with no byte-order mark.
    static std::string Utf16Bytes(const std::wstring& text) {
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    }

    static std::wstring Text(const char* key) {
        static wchar_t buffer[0x10001];
        if (!FindLanguageText(key, buffer, sizeof(buffer) / sizeof(buffer[0]))) return L"<none>";
        return buffer;
    }

    static std::wstring String(unsigned id) {
        wchar_t buffer[2048];
        if (!GetLanguageString(id, buffer, 2048)) return L"<none>";
        return buffer;
    }

    // folder_ must stay declared before path_, because members are built in declaration order and
    // path_'s initializer reads folder_.
    ScratchFolder folder_;
    std::wstring path_ = folder_ / L"uninstall.lng";
};

// Mixes CRLF, lone LF and lone CR endings and ends without a line break, so each of them, and the
// end of the file, must end a line. A tab separates the first key. The blank line gives no entry.
const wchar_t SAMPLE[] =
    L"Zelvox language file: Fran\u00E7ais\r\n"
    L"IDS_REBOOTREQUIRED looks like a key but comes before the marker\r\n"
    L"***messages***\r\n"
    L":STRINGS\r\n"
    L"IDS_CANNOTOPENLIST\t%s ne peut pas \u00EAtre ouvert.\r\n"
    L"IDS_UNINSTALLQEX D\u00E9sinstaller Zelvox\r\n"
    L"\r\n"
    L":DIALOG SETUPDLG\r\n"
    L"CAPTION Param\u00E8tres de Zelvox\n"
    L"SIZE 115*100\r"
    L"IDOK Continuer";

TEST_F(LanguageFileTest, Utf16AndAnsiFilesGiveTheSameEntries) {
    ParseUtf16(SAMPLE);
    // Copied before the second parse, which replaces the table.
    const std::vector<LanguageEntry> utf16 = CurrentLanguageTable().entries;
    ParseAnsi(SAMPLE);
    const std::vector<LanguageEntry> ansi = CurrentLanguageTable().entries;

    const std::vector<LanguageEntry> expected = {
        {"s:IDS_CANNOTOPENLIST", L"%s ne peut pas \u00EAtre ouvert."},
        {"s:IDS_UNINSTALLQEX", L"D\u00E9sinstaller Zelvox"},
        {"$SETUPDLG:CAPTION", L"Param\u00E8tres de Zelvox"},
        {"$SETUPDLG:SIZE", L"115*100"},
        {"$SETUPDLG:IDOK", L"Continuer"},
    };
    EXPECT_EQ(utf16, expected);
    EXPECT_EQ(ansi, expected);
    EXPECT_EQ(String(IDS_CANNOTOPENLIST), L"%s ne peut pas \u00EAtre ouvert.");
    // The look-alike key line of the header was never read.
    EXPECT_EQ(String(IDS_REBOOTREQUIRED), L"<none>");
    wchar_t caption[1024];
    ASSERT_TRUE(GetDialogText(L"SETUPDLG", L"CAPTION", caption, 1024));
    EXPECT_STREQ(caption, L"Param\u00E8tres de Zelvox");
}

// Filler lengths run from 64 bytes before to 8 bytes after 8192 and 16384, so the marker straddles
// those boundaries. Odd lengths put the UTF-16 text at odd byte positions, and it must still be
// found.
TEST_F(LanguageFileTest, MarkerIsFoundAtEveryOffsetAroundWindowEdges) {
    const std::wstring body = L"***messages***\r\nIDS_REBOOTREQUIRED found\r\n";
    std::string utf16Body = Utf16Bytes(body);
    std::string ansiBody(body.begin(), body.end());
    for (size_t edge : {8192u, 16384u}) {
        for (size_t offset = edge - 64; offset <= edge + 8; ++offset) {
            SCOPED_TRACE(offset);
            ParseBytes(std::string(offset, 'x') + ansiBody);
            EXPECT_EQ(String(IDS_REBOOTREQUIRED), L"found") << "8-bit";
            ParseBytes(std::string(offset, 'x') + utf16Body);
            EXPECT_EQ(String(IDS_REBOOTREQUIRED), L"found") << "UTF-16";
        }
    }
}

// 4,000,000 filler bytes is below 512 × 8192 = 4,194,304, so the marker is found; with exactly
// 4,194,304 bytes it lies past the search and nothing is read. The short files expect an entry
// with empty text from "A," and no entry from a file with only a marker line, none from a file
// without the marker, and none from a missing file.
TEST_F(LanguageFileTest, MarkerSearchEndsAfter512WindowsAndTinyFilesHoldNothing) {
    const std::string body = "***messages***\r\nIDS_REBOOTREQUIRED found\r\n";
    ParseBytes(std::string(4000000, 'x') + body);
    EXPECT_EQ(String(IDS_REBOOTREQUIRED), L"found");
    ParseBytes(std::string(512 * 8192, 'x') + body);
    EXPECT_FALSE(HasLanguageEntries());

    ParseBytes("***messages**\nA,");
    EXPECT_EQ(Text("s:A"), L"");
    ParseBytes("***messages**\r\n");
    EXPECT_FALSE(HasLanguageEntries());
    ParseBytes("no marker here\r\nIDS_REBOOTREQUIRED text\r\n");
    EXPECT_FALSE(HasLanguageEntries());
    ReadLanguageFile(folder_ / L"absent.lng");
    EXPECT_FALSE(HasLanguageEntries());
}

// A value wrapped in quotes keeps its inner blanks, while unquoted blanks are trimmed. An escaped
// tab at the end ("tab gone\t") becomes a tab and is then trimmed. A backslash before any other
// character, or at the end, stays.
TEST_F(LanguageFileTest, ValuesResolveEscapesQuotesAndBlanks) {
    const struct {
        const wchar_t* line;  // behind "K " in the file
        const wchar_t* text;
    } cases[] = {
        {L"a\\\"b", L"a\"b"},
        {L"a\\\\b", L"a\\b"},
        {L"a\\nb\\rc\\td", L"a\nb\rc\td"},
        {L"C:\\Temp\\x", L"C:\\Temp\\x"},
        {L"ends in a backslash\\", L"ends in a backslash\\"},
        {L"tab gone\\t", L"tab gone"},
        {L"\"  word  \"", L"  word  "},
        {L"  word  \t", L"word"},
        {L"Say \\\"hi\\\"", L"Say \"hi"},
        {L"\"Say \\\"hi\\\"\"", L"Say \"hi\""},
        {L"\"", L""},
        {L"", L""},
    };
    std::wstring file = L"***messages***\r\n";
    // Keys K0, K1, … follow the case index, so the lookup below finds each case by its position.
    for (size_t i = 0; i < std::size(cases); ++i) file += L"K" + std::to_wstring(i) + L" " + cases[i].line + L"\r\n";
    ParseUtf16(file);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(Text(("s:K" + std::to_string(i)).c_str()), cases[i].text);
    }
}

// 70000 'a's are cut to 65536. EXACT already has 65536 characters, so its escapes and "tail" are
// dropped. NEXT shows the rest of the long line is skipped rather than read as a new line.
TEST_F(LanguageFileTest, LongValuesKeepTheirFirst65536Characters) {
    ParseUtf16(L"***messages***\r\nLONG " + std::wstring(70000, L'a') + L"\r\nEXACT " + std::wstring(65536, L'b') +
               L"\\n\\\"tail\r\nNEXT still read\r\n");
    EXPECT_EQ(Text("s:LONG"), std::wstring(65536, L'a'));
    EXPECT_EQ(Text("s:EXACT"), std::wstring(65536, L'b'));
    EXPECT_EQ(Text("s:NEXT"), L"still read");
}

// After a blank a comma belongs to the value, while blanks after a comma are skipped. Keys that
// start with a digit or a blank are ignored. ":STRINGSX" is no section line, so the menu section
// goes on. A dialog name is its first word, kept in its own case.
TEST_F(LanguageFileTest, KeyLinesAndSectionLines) {
    ParseAnsi(
        L"***messages***\n"
        L"IDS_REBOOTREQUIRED,after a comma\n"
        L"IDS_ZELVOXARC ,after a blank\n"
        L"IDS_ZELVOXDESC,\t  blanks skipped\n"
        L"IDS_BETA\n"                // no separator: ignored, not joined
        L"IDS_QEXRECVOL recovery\n"  // with the line above
        L"1DS_HOMEURL digit first\n"
        L" IDS_HOMEURL blank first\n"
        L"IDS_ZELVOXHELP one\n"
        L"IDS_ZELVOXHELP two\n"
        L":MENU Main\n"
        L"IDS_64BIT menu item\n"
        L":STRINGSX\n"
        L"IDS_32BIT still a menu item\n"
        L":DIALOG\tSETUPCONTEXTITEMS trailing words\n"
        L"IDC_CONTEXTTOPEXTRACTSEPARATE Separat\n"
        L":DIALOG setupdlg\n"
        L"CAPTION lower case\n"
        L":STRINGS\n"
        L"IDS_WHATSNEW back in strings");
    EXPECT_EQ(String(IDS_REBOOTREQUIRED), L"after a comma");
    EXPECT_EQ(String(IDS_ZELVOXARC), L",after a blank");
    EXPECT_EQ(String(IDS_ZELVOXDESC), L"blanks skipped");
    EXPECT_EQ(String(IDS_BETA), L"<none>");
    EXPECT_EQ(String(IDS_QEXRECVOL), L"recovery");
    EXPECT_EQ(String(IDS_HOMEURL), L"<none>");
    // Both duplicate entries are stored (counted below), and a lookup may return either.
    const std::wstring both = String(IDS_ZELVOXHELP);
    EXPECT_TRUE(both == L"one" || both == L"two") << Narrow(both);
    EXPECT_EQ(Text("@Main:IDS_64BIT"), L"menu item");
    EXPECT_EQ(String(IDS_64BIT), L"<none>");
    EXPECT_EQ(Text("@Main:IDS_32BIT"), L"still a menu item");
    wchar_t text[1024];
    ASSERT_TRUE(GetDialogText(L"SETUPCONTEXTITEMS", L"IDC_CONTEXTTOPEXTRACTSEPARATE", text, 1024));
    EXPECT_STREQ(text, L"Separat");
    // The lower-case dialog name does not match "SETUPDLG".
    EXPECT_FALSE(GetDialogText(L"SETUPDLG", L"CAPTION", text, 1024));
    EXPECT_EQ(Text("$setupdlg:CAPTION"), L"lower case");
    EXPECT_EQ(String(IDS_WHATSNEW), L"back in strings");

    size_t named = 0;
    for (const LanguageEntry& entry : CurrentLanguageTable().entries) named += entry.name == "s:IDS_ZELVOXHELP";
    EXPECT_EQ(named, 2u);
}

// "$SETUPCONTEXTITEMS:" is 19 bytes, so the cut leaves room for 30 of the 90 'K's, making 49 in
// all.
TEST_F(LanguageFileTest, KeyNamesAreCutTo49Bytes) {
    const std::wstring identifier(90, L'K');
    ParseAnsi(L"***messages***\n:DIALOG SETUPCONTEXTITEMS\n" + identifier + L" long\n");
    ASSERT_EQ(CurrentLanguageTable().entries.size(), 1u);
    EXPECT_EQ(CurrentLanguageTable().entries[0].name, "$SETUPCONTEXTITEMS:" + std::string(30, 'K'));
}

// Only the exact word "RTL" after blanks sets right-to-left. Any other word, or none, clears it.
// ":DIRECTIONRTL" is no direction line. The last direction line wins, and a file without one
// leaves the earlier state.
TEST_F(LanguageFileTest, DirectionLinesSetAndClearRightToLeft) {
    const struct {
        bool before;
        const wchar_t* lines;
        bool after;
    } cases[] = {
        {false, L":DIRECTION RTL\n", true},
        {false, L":DIRECTION  \tRTL trailing\n", true},
        {true, L":DIRECTION LTR\n", false},
        {true, L":DIRECTION\n", false},
        {true, L":DIRECTION rtl\n", false},
        {true, L":DIRECTION RTLX\n", false},
        {false, L":DIRECTIONRTL\n", false},
        {false, L":DIRECTION RTL\n:DIRECTION LTR\n", false},
        {false, L":DIRECTION LTR\n:DIRECTION RTL\n", true},
        {true, L"", true},
        {false, L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // Set before each parse so the test can see whether the file changes it.
        SetRightToLeft(c.before);
        ParseAnsi(std::wstring(L"***messages***\n:DIALOG DONEDLG\n") + c.lines + L"IDOK Fertig\n");
        EXPECT_EQ(IsRightToLeft(), c.after);
        // The section stays the dialog's.
        EXPECT_EQ(Text("$DONEDLG:IDOK"), L"Fertig");
    }
}

// The parser hands the direction over in its table; only taking the table
// into use changes the process's state.
TEST_F(LanguageFileTest, TheParserLeavesTheTableInUseAndTheDirectionAlone) {
    ParseAnsi(L"***messages***\nIDS_REBOOTREQUIRED before\n");
    ASSERT_TRUE(WriteBytes(path_, "***messages***\n:DIRECTION RTL\nIDS_REBOOTREQUIRED after\n"));
    DiskFile file;
    ASSERT_TRUE(file.Open(path_, OpenFlags::OthersMayWrite));
    // The installed table and the direction flag stay as ReadLanguageFile left them, as the checks
    // below show.
    const LanguageTable parsed = ParseLanguageFile(file);
    EXPECT_EQ(parsed.direction, TextDirection::RightToLeft);
    ASSERT_EQ(parsed.entries.size(), 1u);
    EXPECT_EQ(parsed.entries[0].text, L"after");
    EXPECT_FALSE(IsRightToLeft());
    EXPECT_EQ(String(IDS_REBOOTREQUIRED), L"before");
}

// An empty table answers false and leaves the caller's buffer untouched.
TEST_F(LanguageFileTest, LookupsAnswerNothingOnAnEmptyTable) {
    ReleaseLanguageTable();
    std::string name;
    EXPECT_FALSE(FindStringKeyName(IDS_REBOOTREQUIRED, name));
    wchar_t text[16] = L"unchanged";
    EXPECT_FALSE(GetLanguageString(IDS_REBOOTREQUIRED, text, 16));
    EXPECT_STREQ(text, L"unchanged");

    ParseAnsi(L"***messages***\nIDS_REBOOTREQUIRED x\n");
    EXPECT_TRUE(FindStringKeyName(IDS_REBOOTREQUIRED, name));
    EXPECT_EQ(name, "s:IDS_REBOOTREQUIRED");
    // A dialog control with the same number is no string.
    EXPECT_TRUE(FindStringKeyName(IDS_UNINSTTITLE, name));
    EXPECT_EQ(name, "s:IDS_UNINSTTITLE");
    EXPECT_FALSE(FindStringKeyName(IDC_SHELLINTEGRATION, name));
    // Id 0 names no string.
    EXPECT_FALSE(FindStringKeyName(0, name));
}

// A 48-byte limit plus the terminator matches the 49-byte cut above. The group is the text before
// the first colon. Only SIZE and CAPTION keys have id 0, and an id may repeat across groups but
// not within one.
TEST(LanguageKeys, NamesAndIdsAreUniqueWithinTheirGroup) {
    std::set<std::string> names;
    std::set<std::pair<std::string, unsigned>> ids;
    for (const LanguageKey& key : LANGUAGE_KEYS) {
        SCOPED_TRACE(key.name);
        EXPECT_LE(std::strlen(key.name), 48u);
        EXPECT_TRUE(names.insert(key.name).second);
        const std::string group(key.name, static_cast<size_t>(std::strchr(key.name, ':') - key.name));
        const bool sizeOrCaption = std::strstr(key.name, ":SIZE") != nullptr || std::strstr(key.name, ":CAPTION");
        EXPECT_EQ(key.id == 0, sizeOrCaption);
        if (key.id != 0) {
            EXPECT_TRUE(ids.insert({group, key.id}).second);
        }
    }
    EXPECT_EQ(names.size(), 112u);
}

}  // namespace
