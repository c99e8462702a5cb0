/*
 * Tests for the string helpers: ASCII-only character classes, bounded copies and appends, integer
 * text, trimming, case-blind comparisons, file-system name identity, code-page and UTF-8
 * conversion, environment expansion, and the formatter. The formatter is called through
 * FormatTextArgs, which takes a list of typed FormatArg values, and through FormatText, which
 * takes the caller's own argument types. The environment test sets one variable and removes it
 * again, so the other tests never see it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support.h"
#include "sys/environment.h"
#include "sys/strings.h"

// The classes are ASCII only: '/' and ':' sit just outside the digits, '@' and '[' just outside
// the letters, and any code above 0x7F is outside every class. UpperAscii leaves é as it is, while
// UpperChar maps it to É through the locale.
TEST(CharacterClasses, AsciiOnlyExceptUpperChar) {
    EXPECT_TRUE(IsDigit(L'0') && IsDigit(L'9'));
    EXPECT_FALSE(IsDigit(L'/') || IsDigit(L':') || IsDigit(0x0663));  // Arabic-Indic three
    EXPECT_TRUE(IsBlank(L' ') && IsBlank(L'\t'));
    // Only space and tab are blank: CR, LF and the no-break space 0xA0 are not.
    EXPECT_FALSE(IsBlank(L'\r') || IsBlank(L'\n') || IsBlank(0x00A0));
    EXPECT_TRUE(IsAsciiLetter(L'a') && IsAsciiLetter(L'Z'));
    EXPECT_FALSE(IsAsciiLetter(L'@') || IsAsciiLetter(L'[') || IsAsciiLetter(0x00E9));
    EXPECT_EQ(UpperAscii(L'q'), L'Q');
    EXPECT_EQ(UpperAscii(0x00E9), 0x00E9);
    EXPECT_EQ(UpperChar(L's'), L'S');
    EXPECT_EQ(UpperChar(0x00E9), 0x00C9);  // e acute by the locale
}

// The count is the buffer's capacity, terminator included: 1 gives "", and 4 gives "abc" plus NUL
// while wide[4] keeps its '#'. With 0 nothing is written, so the earlier "abc" stays.
TEST(CopyBounded, CutsAndAlwaysTerminates) {
    wchar_t wide[8];
    wmemset(wide, L'#', 8);
    CopyBounded(wide, L"abcdef", 1);
    EXPECT_STREQ(wide, L"");
    CopyBounded(wide, L"abcdef", 4);
    EXPECT_STREQ(wide, L"abc");
    EXPECT_EQ(wide[4], L'#');
    CopyBounded(wide, L"xyz", 0);
    EXPECT_STREQ(wide, L"abc");

    char narrow[8];
    memset(narrow, '#', 8);
    CopyBounded(narrow, "abcdef", 4);
    EXPECT_STREQ(narrow, "abc");
    EXPECT_EQ(narrow[4], '#');
    CopyBounded(narrow, "x", 0);
    EXPECT_STREQ(narrow, "abc");
}

// With 99 characters and the NUL at index 99, the first 100 bytes have no room left, so "more" is
// dropped and the length stays 99.
TEST(AppendBounded, KeepsTheKeyBufferTerminated) {
    char key[KEY_BUFFER_BYTES + 1];
    memset(key, 'k', sizeof(key));
    key[99] = 0;
    AppendBounded(key, "more");
    EXPECT_EQ(strlen(key), 99u);

    // A buffer without a terminator in its 100 bytes is left alone.
    memset(key, 'k', sizeof(key));
    // Nothing is written past the first KEY_BUFFER_BYTES bytes, so the byte at that index keeps
    // its 'k'.
    AppendBounded(key, "more");
    EXPECT_EQ(key[KEY_BUFFER_BYTES], 'k');

    // A buffer of exactly KEY_BUFFER_BYTES with room to spare takes the whole suffix.
    char shortKey[KEY_BUFFER_BYTES] = "Setup";
    AppendBounded(shortKey, "Ext");
    EXPECT_STREQ(shortKey, "SetupExt");
}

TEST(Numbers, IntToText) {
    EXPECT_EQ(IntToText(0), L"0");
    EXPECT_EQ(IntToText(-5), L"-5");
    // The positive end keeps all 19 digits; only INT64_MIN loses one.
    EXPECT_EQ(IntToText(INT64_MAX), L"9223372036854775807");
    // A negative value keeps its 18 least significant digits.
    EXPECT_EQ(IntToText(INT64_MIN), L"-223372036854775808");
}

// An optional '-' and then digits are read, stopping at the first other character: "-12x" gives
// -12. A leading blank or '+', a lone '-' or an empty text gives 0. Wrapping: 18446744073709551617
// is 2^64 + 1, so it comes back as 1.
TEST(Numbers, TextToInt) {
    const struct {
        const wchar_t* text;
        int64_t value;
    } cases[] = {
        {L"42", 42},
        {L"-12x", -12},
        {L" 1", 0},
        {L"+1", 0},
        {L"-", 0},
        {L"", 0},
        {L"x1", 0},
        {L"007", 7},
        {L"9223372036854775807", INT64_MAX},
        {L"-9223372036854775808", INT64_MIN},
        // Longer runs wrap like 64-bit arithmetic instead of overflowing.
        {L"18446744073709551617", 1},
        {L"99999999999999999999999999999999", static_cast<int64_t>(0x85ACEF80FFFFFFFFull)},
    };
    // Narrow names the failing text in the message.
    for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << Narrow(c.text);
}

// Only the trailing run of space, tab, CR and LF goes; leading blanks stay, and so does a trailing
// no-break space.
TEST(TrimTrailingSpace, OnlyTheTrailingRun) {
    const struct {
        const wchar_t* text;
        const wchar_t* trimmed;
    } cases[] = {
        {L"a b \t\r\n", L"a b"}, {L" \t\r\n ", L""}, {L"  lead", L"  lead"}, {L"x\xA0", L"x\xA0"}, {L"", L""},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        TrimTrailingSpace(text);
        EXPECT_EQ(text, c.trimmed) << Narrow(c.text);
    }
}

// A length difference is unequal in both orders. É folds to é, but an accent is never dropped
// ("cafe" against "café"), and '-' is not '_'.
TEST(Compare, NoCase) {
    EXPECT_EQ(CompareNoCase(L"Zelvox.EXE", L"zelvox.exe"), 0);
    EXPECT_NE(CompareNoCase(L"a", L"ab"), 0);
    EXPECT_NE(CompareNoCase(L"ab", L"a"), 0);
    EXPECT_EQ(CompareNoCase(L"", L""), 0);
    EXPECT_EQ(CompareNoCase(L"caf\xE9", L"CAF\xC9"), 0);
    EXPECT_NE(CompareNoCase(L"cafe", L"caf\xE9"), 0);
    EXPECT_NE(CompareNoCase(L"a-b", L"a_b"), 0);
    EXPECT_TRUE(EqualNoCase(L"Setup\\Links", L"SETUP\\links"));
    EXPECT_FALSE(EqualNoCase(L"Setup", L"Setups"));
}

// Names that decide identity (a folder, a program, a list entry) compare as
// the file system does. A linguistic comparison ignores characters and folds
// forms that the file system keeps apart, so a name that merely looks alike
// could pass as the one checked. Each pair here is equated by
// CompareStringW with NORM_IGNORECASE, as measured under Wine 8.
TEST(SameName, LinguisticLookAlikesAreOtherNames) {
    const struct {
        const char* what;
        const wchar_t* a;
        const wchar_t* b;
    } cases[] = {
        {"soft hyphen, ignorable", L"setup.exe", L"set\u00ADup.exe"},
        {"zero-width no-break space, ignorable", L"setup.exe", L"set\uFEFFup.exe"},
        {"ligature fi", L"file.txt", L"\uFB01le.txt"},
        {"sharp s against ss", L"strasse", L"stra\u00DFe"},
        {"capital sharp s against ss", L"SS", L"\u1E9E"},
        {"ae ligature", L"aether", L"\u00E6ther"},
        {"Kelvin sign against k", L"kit", L"\u212Ait"},
        {"precomposed against combining accent", L"caf\u00E9", L"cafe\u0301"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This first confirms that the platform's linguistic comparison really equates the pair,
        // so each case shows a look-alike that SameName must still reject.
        EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, c.a, -1, c.b, -1), CSTR_EQUAL);
        // Both orders are checked, so the result cannot depend on which name comes first.
        EXPECT_FALSE(SameName(c.a, c.b));
        EXPECT_FALSE(SameName(c.b, c.a));
    }
}

// Case folds beyond ASCII (Latin-1, Cyrillic, Greek, full-width), but a full-width letter is never
// its ASCII form. A trailing space makes another name, and the empty name matches only itself.
TEST(SameName, LetterCaseAloneIsTheSameName) {
    const struct {
        const char* what;
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    } cases[] = {
        {"ASCII", L"C:\\Program Files\\Zelvox", L"c:\\PROGRAM FILES\\zelvox", true},
        {"Latin-1 umlaut", L"\u00C4rger.txt", L"\u00E4RGER.TXT", true},
        {"Cyrillic", L"\u0410\u0411.txt", L"\u0430\u0431.TXT", true},
        {"Greek", L"\u0391\u0392", L"\u03B1\u03B2", true},
        {"full-width letters, case only", L"\uFF21\uFF22", L"\uFF41\uFF42", true},
        {"full-width against ASCII letters", L"ab", L"\uFF41\uFF42", false},
        {"a different letter", L"setup.exe", L"setup.exf", false},
        {"one character more", L"setup.exe", L"setup.exe ", false},
        {"empty against a name", L"", L"a", false},
        {"both empty", L"", L"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SameName(c.a, c.b), c.same);
        EXPECT_EQ(SameName(c.b, c.a), c.same);
    }
}

// At most n characters are compared: "SETUPX" matches "setup" for 5. A text shorter than n
// differs, so "set" does not match "setup" for 5.
TEST(Compare, NoCasePrefix) {
    EXPECT_EQ(CompareNoCaseN(L"SETUPX", L"setup", 5), 0);
    EXPECT_EQ(CompareNoCaseN(L"Setup", L"setup", 5), 0);
    EXPECT_NE(CompareNoCaseN(L"set", L"setup", 5), 0);
    EXPECT_EQ(CompareNoCaseN(L"initial", L"init", 4), 0);
    EXPECT_NE(CompareNoCaseN(L"ini", L"init", 4), 0);
    EXPECT_NE(CompareNoCaseN(L"ms", L"msi", 3), 0);
}

// An input that does not fit returns false, yet the last element still holds the terminator.
TEST(Conversions, AnsiBuffersStayTerminated) {
    char narrow[4];
    EXPECT_FALSE(WideToAnsi(L"abcdef", narrow, 4));
    EXPECT_EQ(narrow[3], 0);
    EXPECT_TRUE(WideToAnsi(L"abc", narrow, 4));
    EXPECT_STREQ(narrow, "abc");

    wchar_t wide[4];
    EXPECT_FALSE(AnsiToWide("abcdef", wide, 4));
    EXPECT_EQ(wide[3], 0);

    // Without room for the terminator nothing is written at all.
    narrow[0] = 'x';
    EXPECT_FALSE(WideToAnsi(L"a", narrow, 0));
    EXPECT_EQ(narrow[0], 'x');
}

TEST(Conversions, StringForms) {
    std::string narrow;
    EXPECT_TRUE(WideToAnsi(std::wstring(L"caf\xE9"), narrow));  // code page 1252 under Wine
    EXPECT_EQ(narrow, "caf\xE9");
    std::wstring wide;
    EXPECT_TRUE(AnsiToWide(std::string("caf\xE9"), wide));
    EXPECT_EQ(wide, L"caf\xE9");
    // An empty input succeeds and yields an empty result.
    EXPECT_TRUE(AnsiToWide(std::string(), wide));
    EXPECT_EQ(wide, L"");
}

// A broken sequence fails but keeps what came before it ("ab"). The emoji needs a surrogate pair
// plus NUL; capacity 2 leaves room for only one unit, so the pair is dropped whole and the call
// still succeeds. The overlong C0 80 decodes to a NUL. A stray continuation byte and the five-byte
// F8 lead both fail.
TEST(Conversions, Utf8ToWide) {
    const struct {
        const char* bytes;
        int capacity;
        std::wstring text;
        bool result;
    } cases[] = {
        {"\x41\xC3\xA9", 8, L"A\xE9", true},
        {"\xC3", 8, L"", false},
        {"ab\xC3x", 8, L"ab", false},
        {"\xF0\x9F\x98\x80", 8, L"\xD83D\xDE00", true},
        {"\xF0\x9F\x98\x80", 2, L"", true},  // no room for the pair: cut, not failed
        {"abcdef", 4, L"abc", true},
        {"\xC0\x80z", 8, std::wstring(L"\0z", 2), true},  // overlong forms are accepted
        {"\x80", 8, L"", false},
        {"\xF8\x88\x80\x80\x80", 8, L"", false},
        {"\xF7\xBF\xBF\xBFz", 8, L"z", false},  // above U+10FFFF: skipped
    };
    for (const auto& c : cases) {
        wchar_t buffer[8];
        // The '#' fill shows that the terminator is written right after the expected text.
        wmemset(buffer, L'#', 8);
        EXPECT_EQ(Utf8ToWide(c.bytes, buffer, c.capacity), c.result) << c.bytes;
        EXPECT_EQ(std::wstring(buffer, c.text.size()), c.text) << c.bytes;
        EXPECT_EQ(buffer[c.text.size()], L'\0') << c.bytes;
    }
}

// A byte count is given, so an embedded NUL is valid. The F8 and FC lead forms pass here, unlike
// in Utf8ToWide. A lone lead byte, a lone continuation byte, FE, and a lead followed by ASCII all
// fail.
TEST(Conversions, IsValidUtf8) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},      {"plain", true},      {std::string("a\0b", 3), true}, {"\xC3\xA9", true},
        {"\xC3", false}, {"\xA9", false},      {"\xF8\x88\x80\x80\x80", true}, {"\xFC\x84\x80\x80\x80\x80", true},
        {"\xFE", false}, {"\xE2\x82x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.valid)
            << c.bytes;
    }
}

TEST(ExpandEnvironment, ExpandsKnownNamesOnly) {
    SetEnvironmentVariableW(L"QEX_TEST_FOLDER", L"C:\\data");
    std::wstring text = L"%QEX_TEST_FOLDER%\\Zelvox";
    EXPECT_TRUE(ExpandEnvironment(text));
    EXPECT_EQ(text, L"C:\\data\\Zelvox");
    text = L"no reference";
    EXPECT_TRUE(ExpandEnvironment(text));
    EXPECT_EQ(text, L"no reference");
    // An undefined name stays as written, and the call still succeeds.
    text = L"%QEX_TEST_UNDEFINED%\\x";
    EXPECT_TRUE(ExpandEnvironment(text));
    EXPECT_EQ(text, L"%QEX_TEST_UNDEFINED%\\x");
    // Passing nullptr removes the variable again.
    SetEnvironmentVariableW(L"QEX_TEST_FOLDER", nullptr);
}

namespace {

struct FormatCase {
    const wchar_t* format;
    std::vector<FormatArg> args;
    std::wstring expected;
};

// The buffer starts with "old text" and no expectation holds it, which shows that the result
// replaces what the buffer held.
std::wstring Format(const wchar_t* format, const std::vector<FormatArg>& args) {
    std::wstring out = L"old text";
    return FormatTextArgs(out, format, args.data(), args.size());
}

}  // namespace

// Each LF of the format becomes CRLF, and an existing CRLF is left alone. '*' takes the width or
// precision from an int argument: a negative width left-justifies, and a negative precision means
// none. %c of 0 ends the text there.
TEST(FormatText, WellFormedFormats) {
    const FormatCase cases[] = {
        {L"%s\n", {L"x"}, L"x\r\n"},
        {L"a\r\nb\nc\n\n", {}, L"a\r\nb\r\nc\r\n\r\n"},
        {L"%s", {L"line\nbreak"}, L"line\nbreak"},  // only the format's own LFs are widened
        {L"%%s", {}, L"%s"},
        {L"100%%", {}, L"100%"},
        {L"%5s", {L"ab"}, L"   ab"},
        {L"%-5s|", {L"ab"}, L"ab   |"},
        {L"%.2s", {L"abcdef"}, L"ab"},
        {L"%ls, %S, %hs", {L"a", L"b", L"c"}, L"a, b, c"},
        {L"%-20s|", {L"left"}, L"left                |"},
        {L"%d files", {42}, L"42 files"},
        {L"%i|%d", {-5, 0}, L"-5|0"},
        {L"%u", {0xFFFFFFFFu}, L"4294967295"},
        {L"%x", {-1}, L"ffffffff"},
        {L"%08X", {static_cast<long>(E_FAIL)}, L"80004005"},
        {L"%I64d %lld", {1ll << 40, -3ll}, L"1099511627776 -3"},
        {L"%c%c", {static_cast<int>(L'O'), static_cast<int>(L'K')}, L"OK"},
        {L"%.2f", {1.5}, L"1.50"},
        {L"%*d|", {5, 42}, L"   42|"},
        {L"%-*d|", {4, 7}, L"7   |"},
        {L"%*d|", {-4, 7}, L"7   |"},
        {L"%.*s", {3, L"abcdef"}, L"abc"},
        {L"%.*s", {-1, L"abcdef"}, L"abcdef"},
        {L"%c|", {0}, L""},  // cut at the first NUL
    };
    for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << Narrow(c.format);
}

// Translations are outside our control: whatever conversions they hold, only
// the arguments given are read, each only as what it is.
TEST(FormatText, TranslatedFormatsThatDoNotMatchTheArguments) {
    // Each conversion takes the next argument and is kept as written when its type does not match.
    // For "%d files in %s" with "dir" and 3, %d meets "dir" and %s meets 3, so both stay. %n also
    // takes an argument and stays, so %s gets "b"; %y takes nothing, so %s gets "a".
    const FormatCase cases[] = {
        {L"Delete %s?", {}, L"Delete %s?"},
        {L"%s and %s", {L"a"}, L"a and %s"},
        {L"Done.", {L"x", 5}, L"Done."},
        {L"%s%s%s%s%s%s%s%s", {L"a"}, L"a%s%s%s%s%s%s%s"},
        {L"%d", {L"text"}, L"%d"},
        {L"%s", {5}, L"%s"},
        {L"%d files in %s", {L"dir", 3}, L"%d files in %s"},
        {L"%s: %d", {L"x", L"y"}, L"x: %d"},
        {L"%f", {3}, L"%f"},
        {L"%p", {L"x"}, L"%p"},
        {L"%n%s", {L"a", L"b"}, L"%nb"},
        {L"%*s", {L"a", L"b"}, L"%*s"},
        {L"%.*d", {L"a", 1}, L"%.*d"},
        {L"%1$s", {L"a"}, L"%1$s"},
        {L"%y%s", {L"a"}, L"%ya"},
        {L"%5%", {}, L"%5%"},
        {L"%l%", {}, L"%l%"},
        {L"50%", {}, L"50%"},
        {L"%-", {}, L"%-"},
        {L"%l", {L"a"}, L"%l"},
        {L"%\n", {}, L"%\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << Narrow(c.format);
}

// std::wstring, arrays, non-const pointers, DWORD and size_t are all taken as they come. A null
// string argument prints nothing, and a null format gives "".
TEST(FormatText, TypesOfTheCallersArguments) {
    std::wstring out;
    const std::wstring path = L"C:\\Program Files\\Zelvox";
    wchar_t buffer[16] = L"buffer";
    wchar_t* changeable = buffer;
    const DWORD error = ERROR_ACCESS_DENIED;
    const size_t count = 3;
    EXPECT_EQ(FormatText(out, L"%s|%s|%s|%u|%d", path, buffer, changeable, error, count),
              L"C:\\Program Files\\Zelvox|buffer|buffer|5|3");
    EXPECT_EQ(FormatText(out, L"%s", static_cast<const wchar_t*>(nullptr)), L"");
    EXPECT_EQ(FormatText(out, nullptr), L"");
    EXPECT_EQ(FormatText(out, L"no conversion"), L"no conversion");
}

// Results larger than an initial buffer (300 characters, a 1000-wide field) come back whole.
TEST(FormatText, BufferGrowthAndTheLimit) {
    std::wstring out;
    const std::wstring long300(300, L'x');
    EXPECT_EQ(FormatText(out, L"%s", long300), long300);
    EXPECT_EQ(FormatText(out, L"[%1000d]", 7), L"[" + std::wstring(999, L' ') + L"7]");

    // Texts beyond 262,143 characters come back cut, whatever asks for them.
    const std::wstring huge(200000, L'y');
    // 2 × 200000 = 400000 characters, cut to 262,143.
    EXPECT_EQ(FormatText(out, L"%s%s", huge, huge).size(), 262143u);
    EXPECT_EQ(FormatText(out, L"%999999999d", 1), std::wstring(262143, L' '));
    // A width taken through '*' is capped the same way.
    EXPECT_EQ(FormatText(out, L"%*s", 2000000000, L"z"), std::wstring(262143, L' '));
    // A huge precision on %s only limits it, so "abc" comes back whole, and %f still begins with
    // the right digits.
    EXPECT_EQ(FormatText(out, L"%.999999999s", L"abc"), L"abc");
    EXPECT_EQ(FormatText(out, L"%.999999999f", 0.5).substr(0, 5), L"0.500");
}
