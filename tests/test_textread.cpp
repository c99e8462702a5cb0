/*
 * Tests reading a text file into a StringList. Each case writes its bytes to a scratch file,
 * checks the encoding DetectTextEncoding reports for the same bytes, then reads the file with
 * ReadTextLines and drains the list. The cases show the following: blank lines and trailing blanks
 * are dropped, and lone CR, lone LF and CRLF each end a line. A NUL ends the text, and a
 * byte-order mark whose text does not follow from it falls back to ANSI. Separate tests cover a
 * file spanning several 4096-byte blocks, a missing file, and the list's own cursor.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support.h"
#include "sys/textread.h"

namespace {

// Collects every string Next still hands back from the list's current cursor; a second call
// without Reset yields nothing, as the StringList test shows.
std::vector<std::wstring> Drain(StringList& list) {
    std::vector<std::wstring> lines;
    const wchar_t* text = nullptr;
    while (list.Next(text)) lines.push_back(text);
    return lines;
}

// Names the encodings so that a mismatch prints readably through EXPECT_STREQ; "?" covers any
// value outside the three enumerators.
const char* EncodingName(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Ansi: return "ANSI";
        case TextEncoding::Utf16: return "UTF-16";
        case TextEncoding::Utf8: return "UTF-8";
    }
    return "?";
}

}  // namespace

// The ANSI cases expect code page 1252, which the test prefix uses.
TEST(ReadTextLines, DetectsTheEncodingAndSplitsLines) {
    // One row of the table: a label for the trace, the file's raw bytes, the encoding detection
    // must report, and the lines the read must produce.
    struct Case {
        const char* what;
        std::string bytes;
        TextEncoding encoding;
        std::vector<std::wstring> lines;
    };
    // Byte strings holding zeros are built as std::string with an explicit length, since the bare
    // literal would stop at its first zero byte.
    const Case cases[] = {
        {"empty file", "", TextEncoding::Ansi, {}},
        {"blank lines and trailing blanks", "a\r\n\r\n  b  \r\n", TextEncoding::Ansi, {L"a", L"  b"}},
        {"blanks only", "   \t\r\n\n\r\n \r", TextEncoding::Ansi, {}},
        {"lone CR and LF, no final break", "a\rb\n\rc\t \t", TextEncoding::Ansi, {L"a", L"b", L"c"}},
        {"UTF-8 with mark", "\xEF\xBB\xBFk=\xC3\xA9\xE2\x82\xAC\r\nz", TextEncoding::Utf8, {L"k=\u00E9\u20AC", L"z"}},
        {"UTF-8 without mark", "k=\xC3\xA9", TextEncoding::Ansi, {L"k=\u00C3\u00A9"}},
        {"invalid UTF-8 after the mark", "\xEF\xBB\xBF\xC3(x", TextEncoding::Ansi, {L"\u00EF\u00BB\u00BF\u00C3(x"}},
        {"the UTF-8 mark alone", "\xEF\xBB\xBF", TextEncoding::Ansi, {L"\u00EF\u00BB\u00BF"}},
        {"UTF-16 little endian",
         std::string("\xFF\xFE"
                     "a\0\r\0\n\0\x3A\x04 \0",
                     12),
         TextEncoding::Utf16,
         {L"a", L"\u043A"}},
        {"UTF-16 big endian",
         std::string("\xFE\xFF"
                     "\0a\0\r\0\n\x04\x3A\0 ",
                     12),
         TextEncoding::Utf16,
         {L"a", L"\u043A"}},
        {"UTF-16 odd last byte dropped",
         std::string("\xFF\xFE"
                     "a\0b",
                     5),
         TextEncoding::Utf16,
         {L"a"}},
        {"FF FE 41",
         "\xFF\xFE"
         "A",
         TextEncoding::Ansi,
         {L"\u00FF\u00FE"
          L"A"}},
        {"mark followed by high bytes only",
         "\xFF\xFE"
         "ABCD",
         TextEncoding::Ansi,
         {L"\u00FF\u00FE"
          L"ABCD"}},
        {"NUL ends the text", std::string("a\r\n\0b\r\n", 7), TextEncoding::Ansi, {L"a"}},
    };
    // A single path is reused, each case overwriting the file before reading it.
    ScratchFolder folder;
    const std::wstring path = folder / L"text.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteBytes(path, c.bytes));
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        // Detection is checked on the raw bytes apart from the read, so that a wrong split and a
        // wrong encoding show up as separate failures.
        EXPECT_STREQ(EncodingName(DetectTextEncoding(bytes, c.bytes.size())), EncodingName(c.encoding));
        StringList list;
        EXPECT_TRUE(ReadTextLines(path, list, UINT64_MAX));
        EXPECT_EQ(Drain(list), c.lines);
    }
}

TEST(ReadTextLines, LargeFileIsReadWhole) {
    ScratchFolder folder;
    const std::wstring path = folder / L"large.txt";
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += "line" + std::to_string(i) + "\r\n";
    // Guards the test itself: lines "line0" to "line2999" with CRLF come to 28890 bytes, above the
    // 20480 of five 4096-byte blocks.
    ASSERT_GT(bytes.size(), 4096u * 5);
    ASSERT_TRUE(WriteBytes(path, bytes));
    StringList list;
    ASSERT_TRUE(ReadTextLines(path, list, UINT64_MAX));
    const std::vector<std::wstring> lines = Drain(list);
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines.back(), L"line2999");
}

TEST(ReadTextLines, MissingFileFailsAndLeavesTheListAlone) {
    ScratchFolder folder;
    StringList list;
    list.Add(L"before");
    EXPECT_FALSE(ReadTextLines(folder / L"missing.ini", list, UINT64_MAX));
    // A failed read adds nothing and also does not clear what the list already held.
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(Drain(list), std::vector<std::wstring>{L"before"});
}

TEST(StringList, HandsBackStringsInOrderUntilReset) {
    StringList list;
    const wchar_t* text = nullptr;
    // An empty list's Next fails at once.
    EXPECT_FALSE(list.Next(text));
    list.Add(L"one");
    list.Add(L"");
    // Add keeps the string only up to its first NUL, so this one is stored as "three".
    list.Add(std::wstring(L"three\0cut", 9));
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(Drain(list), (std::vector<std::wstring>{L"one", L"", L"three"}));
    // Once drained, Next keeps failing; Reset then empties the list, not just the cursor, as Count
    // 0 shows.
    EXPECT_FALSE(list.Next(text));
    list.Reset();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(list.Next(text));
}
