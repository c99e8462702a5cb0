// Malformed and mutated language files through the parser, the lookups and
// the dialog localisation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lang/langfile.h"
#include "lang/text.h"
#include "robust.h"
#include "support.h"
#include "ui/dialog.h"

namespace {

using robust::Rng;
using robust::Verdict;

const wchar_t MARKER[] = L"***messages***";
const wchar_t* const DIALOGS[] = {L"SETUPDLG", L"DONEDLG", L"SETUPCONTEXTITEMS"};

// The vocabulary the mutators splice into text: the marker and a near miss one asterisk short,
// every line-end form, section and direction headers, escapes, format specifiers, non-ASCII
// letters, a lone high surrogate and a byte-order-mark character. It is built once and shared by
// both tests.
const std::vector<std::wstring>& Tokens() {
    static const std::vector<std::wstring> tokens = {MARKER,
                                                     L"***messages**",
                                                     L"\r\n",
                                                     L"\n",
                                                     L"\r",
                                                     L":STRINGS\r\n",
                                                     L":DIALOG SETUPDLG\r\n",
                                                     L":DIALOG ",
                                                     L":DIRECTION RTL\r\n",
                                                     L":DIRECTION",
                                                     L":MENU X\r\n",
                                                     L"\\",
                                                     L"\\\"",
                                                     L"\\\\",
                                                     L"\\n",
                                                     L"\\t",
                                                     L"\"",
                                                     L"\t",
                                                     L" ",
                                                     L",",
                                                     L"IDS_REBOOTREQUIRED ",
                                                     L"SIZE ",
                                                     L"SIZE 2147483647*-5",
                                                     L"CAPTION ",
                                                     L"IDOK ",
                                                     L"%s",
                                                     L"%n",
                                                     L"\u00E9",
                                                     L"\u20AC",
                                                     L"\u05D0",
                                                     L"\xD800",
                                                     L"\xFEFF"};
    return tokens;
}

// The UTF-16 bytes of the i-th token; the byte-level test adds these beside any ANSI form of the
// same token.
std::string ToBytes(const std::vector<std::wstring>& tokens, size_t i) { return robust::Utf16Bytes(tokens[i]); }

// A value as a translator might write it, or a hostile one.
std::wstring Value(Rng& rng) {
    static const wchar_t* const PIECES[] = {L"Zelvox", L" ",       L"  ",  L"\\\"",   L"\"", L"\\n",
                                            L"\\t",    L"\\\\",    L"\\q", L"%s",     L"%d", L"\u00E9t\u00E9",
                                            L"\u20AC", L"115*100", L"*",   L"-7*300", L"\t", L","};
    std::wstring value;
    // One value in fifty may run to tens of thousands of pieces, long enough to pass
    // LANGUAGE_VALUE_CHARS, while most stay short.
    const size_t pieces = rng.Length(rng.OneIn(50) ? 40000 : 12);
    for (size_t i = 0; i < pieces; ++i) value += rng.Pick(PIECES);
    // One value in four is wrapped in quotes, which may stack on quote pieces already inside it.
    if (rng.OneIn(4)) value = L"\"" + value + L"\"";
    return value;
}

// A well-formed file's text (before encoding): a header, the marker and
// sections with keys the program knows, with assorted line ends.
std::wstring SampleText(Rng& rng) {
    static const wchar_t* const LINE_ENDS[] = {L"\r\n", L"\n", L"\r", L"\r\n\r\n", L"\n\r"};
    std::wstring text;
    // Three files in four get text before the marker, and its second line holds a known key name,
    // so reading keys ahead of the marker would show in the table.
    if (!rng.OneIn(4)) text += L"Zelvox language file\r\nIDS_UNINSTALLQEX looks like a key\r\n";
    text += MARKER;
    text += rng.Pick(LINE_ENDS);
    std::string section;
    for (const LanguageKey& key : LANGUAGE_KEYS) {
        // Each known key is kept with a chance of one in three, so files range from empty sections
        // to many entries.
        if (!rng.OneIn(3)) continue;
        const char* colon = std::strchr(key.name, ':');
        // The part of the key name before the colon selects the section; keys of one group share a
        // header only while LANGUAGE_KEYS lists them consecutively.
        const std::string group(key.name, colon);
        if (group != section) {
            section = group;
            if (group == "s") {
                text += L":STRINGS";
            } else {
                // A group other than "s" has its first character dropped to give the dialog name,
                // so a group "xSETUPDLG" becomes ":DIALOG SETUPDLG".
                text += L":DIALOG " + std::wstring(group.begin() + 1, group.end());
            }
            text += rng.Pick(LINE_ENDS);
        }
        text += std::wstring(colon + 1, colon + std::strlen(colon));
        // The separator is a tab one time in five, a comma four times in twenty-five, else a
        // space.
        text += rng.OneIn(5) ? L"\t" : rng.OneIn(5) ? L"," : L" ";
        text += Value(rng);
        text += rng.Pick(LINE_ENDS);
        if (rng.OneIn(40)) text += rng.OneIn(2) ? L":DIRECTION RTL\r\n" : L":DIRECTION LTR\r\n";
    }
    return text;
}

// What a parse left in the table, to compare two parses.
std::string TableImage() {
    // The direction comes first and the entries follow in table order, so two parses compare equal
    // only when they agree on direction, content and order.
    std::string image = IsRightToLeft() ? "rtl\n" : "ltr\n";
    for (const LanguageEntry& entry : CurrentLanguageTable().entries) {
        image += entry.name + "=" + robust::Utf16Bytes(entry.text) + "\n";
    }
    return image;
}

// The table must keep its limits, and every lookup must stay inside the
// caller's buffer and hand back (a bounded copy of) what the file said.
void CheckTable(Rng& rng, Verdict& verdict) {
    const LanguageTable& table = CurrentLanguageTable();
    // byName indexes entries, so it must have exactly one slot per entry.
    verdict.Expect(table.byName.size() == table.entries.size(), "the index does not cover the entries");
    for (size_t i = 0; i < table.entries.size(); ++i) {
        const LanguageEntry& entry = table.entries[i];
        verdict.Expect(!entry.name.empty() && entry.name.size() <= LANGUAGE_ENTRY_NAME_BYTES,
                       "an entry name of " + std::to_string(entry.name.size()) + " bytes");
        verdict.Expect(entry.text.size() <= LANGUAGE_VALUE_CHARS,
                       "an entry text of " + std::to_string(entry.text.size()) + " characters");
    }
    // Starting at 1 lets empty and one-entry tables pass; equal neighbours are allowed, since a
    // file may repeat a name.
    for (size_t i = 1; i < table.byName.size(); ++i) {
        verdict.Expect(table.entries[table.byName[i - 1]].name <= table.entries[table.byName[i]].name,
                       "the index is not in name order");
    }

    auto lookUp = [&](const std::string& name) {
        // The capacity runs from 1 upward, and the fill of '#' makes a result without a terminator
        // show as having no NUL at all.
        const size_t capacity = 1 + rng.Length(70000);
        robust::GuardedChars buffer(capacity);
        std::fill(buffer.Get(), buffer.Get() + capacity, L'#');
        const bool found = FindLanguageText(name.c_str(), buffer.Get(), capacity);
        bool known = false, matches = false;
        // The offset of the first NUL, or capacity when there is none.
        const size_t length = std::find(buffer.Get(), buffer.Get() + capacity, L'\0') - buffer.Get();
        for (const LanguageEntry& entry : table.entries) {
            if (entry.name != name) continue;
            known = true;
            // Any entry of that name may match, since duplicates are kept; the expected text is
            // cut to capacity minus one, so capacity 4 and text "abcdef" expect "abc".
            matches =
                matches || (length < capacity && std::wstring(buffer.Get(), length) ==
                                                     entry.text.substr(0, std::min(capacity - 1, entry.text.size())));
        }
        // A lookup must report found exactly when some entry carries the name, and report missing
        // otherwise.
        verdict.Expect(found == known, "the lookup of " + name + " answered " + (found ? "found" : "missing"));
        if (found) verdict.Expect(matches, "the lookup of " + name + " gave a text the file does not hold");
    };
    for (int i = 0; i < 6; ++i) lookUp(rng.Pick(LANGUAGE_KEYS).name);
    // One name taken from the table itself, so names the file supplied are looked up too.
    if (!table.entries.empty()) lookUp(table.entries[rng.Below(table.entries.size())].name);

    for (int i = 0; i < 4; ++i) {
        const LanguageKey& key = rng.Pick(LANGUAGE_KEYS);
        // Only string keys are fetched by id, so fewer than four fetches may run.
        if (key.name[0] != 's') continue;
        const size_t capacity = 1 + rng.Length(3000);
        robust::GuardedChars buffer(capacity);
        if (GetLanguageString(key.id, buffer.Get(), capacity)) {
            // Whatever the text, the copy must end inside the buffer.
            verdict.Expect(std::find(buffer.Get(), buffer.Get() + capacity, L'\0') != buffer.Get() + capacity,
                           std::string("the text of ") + key.name + " is not terminated");
        }
    }
    // A dialog name far beyond the key's 80 characters is cut, not overrun.
    const std::wstring longName(rng.Length(500), L'D');
    const size_t capacity = 1 + rng.Length(300);
    robust::GuardedChars buffer(capacity);
    // The text is not checked; the call only has to stay within a capacity as small as one
    // character.
    GetDialogText(rng.OneIn(2) ? longName.c_str() : rng.Pick(DIALOGS), L"CAPTION", buffer.Get(), capacity);
    for (const wchar_t* dialog : DIALOGS) {
        int sx = 0, sy = 0;
        // A scale is checked only when one is reported.
        if (GetDialogScale(dialog, sx, sy)) verdict.Expect(sx > 0 && sy > 0, "a scale that is not positive");
    }
}

// Returning FALSE leaves every message to the default dialog handling.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The file's SIZE and texts applied to a real dialog of the program.
void LocaliseRealDialog(Rng& rng, Verdict& verdict) {
    const wchar_t* name = rng.Pick(DIALOGS);
    // Created modeless from the running module's resources, with no owner window.
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), name, nullptr, PlainDialogProc, 0);
    if (dialog == nullptr) {
        verdict.Fail("dialog " + Narrow(name) + " cannot be created");
        return;
    }
    LocaliseDialog(dialog, name);
    RECT rect{};
    verdict.Expect(GetWindowRect(dialog, &rect) != FALSE, "the localised dialog has no rectangle");
    // Destroyed at once so no window outlives the case.
    DestroyWindow(dialog);
}

class RobustLanguageFile : public ::testing::Test {
protected:
    // Loading riched20.dll registers the rich edit window classes, which a dialog template may
    // name.
    static void SetUpTestSuite() { LoadLibraryW(L"riched20.dll"); }
    void TearDown() override {
        ReleaseLanguageTable();
        // The direction is reset so a right-to-left file does not carry over into the next test.
        SetRightToLeft(false);
        EXPECT_EQ(sentinel_.Changes(), "");
    }

    void Parse(const std::string& bytes) {
        WriteBytes(path_, bytes);
        // Reset before every read, so the direction in the table image comes from this file alone.
        SetRightToLeft(false);
        ReadLanguageFile(path_);
    }

    robust::Sentinel sentinel_;
    ScratchFolder folder_{L"qexlng"};
    std::wstring path_ = folder_ / L"uninstall.lng";
};

// Well-formed files changed a little at the level of characters: the
// parser's limits and lookups hold, and the file read as UTF-16 and as
// ANSI text gives the same table whenever the text has an ANSI form.
TEST_F(RobustLanguageFile, MutatedTextsParseAlikeInBothEncodings) {
    robust::RunStream("language text", 2000, [&](Rng& rng, Verdict& verdict) {
        std::wstring text = SampleText(rng);
        // Between zero and four mutations, so some files reach the parser untouched.
        robust::Mutate(text, rng, Tokens(), static_cast<int>(rng.Below(5)));
        std::string ansi;
        // False when some character of the text has no ANSI form; the comparison is then skipped.
        const bool hasAnsiForm = robust::ToAnsi(text, ansi);

        // Half the UTF-16 files lack the byte-order mark, so the encoding must be found without
        // it.
        Parse((rng.OneIn(2) ? "\xFF\xFE" : "") + robust::Utf16Bytes(text));
        CheckTable(rng, verdict);
        if (rng.OneIn(25)) LocaliseRealDialog(rng, verdict);
        if (!hasAnsiForm) return;
        // Captured before the ANSI parse replaces the table.
        const std::string utf16Image = TableImage();
        Parse(ansi);
        CheckTable(rng, verdict);
        verdict.Expect(TableImage() == utf16Image, "the ANSI file gives another table than the UTF-16 file");
    });
}

// Damage at the level of bytes: odd offsets, markers across the search
// windows, random bytes, files that end anywhere.
TEST_F(RobustLanguageFile, DamagedBytesNeverEscapeTheLimits) {
    std::vector<std::string> byteTokens;
    for (size_t i = 0; i < Tokens().size(); ++i) {
        byteTokens.push_back(ToBytes(Tokens(), i));
        std::string ansi;
        if (robust::ToAnsi(Tokens()[i], ansi)) byteTokens.push_back(ansi);
    }
    robust::RunStream("language bytes", 2000, [&](Rng& rng, Verdict& verdict) {
        std::string bytes;
        // Three shapes: a sample file in either encoding, a marker near a window edge, or random
        // bytes.
        switch (rng.Below(3)) {
            case 0: {
                std::string ansi;
                const std::wstring text = SampleText(rng);
                // ToAnsi runs only when the coin picks ANSI; without an ANSI form the UTF-16 file
                // with its mark is used.
                bytes = rng.OneIn(2) && robust::ToAnsi(text, ansi) ? ansi : "\xFF\xFE" + robust::Utf16Bytes(text);
                break;
            }
            case 1: {
                // A marker placed around the edges of the search windows.
                bytes.assign(8192 * (1 + rng.Below(3)) + rng.Below(64) - 32, 'x');
                // About one byte in three is random, so some text is noise and the rest is filler.
                for (char& b : bytes) b = static_cast<char>(rng.OneIn(3) ? rng.Next() : 'x');
                std::string marker;
                // The marker is plain ASCII, so its ANSI form exists and the result is not
                // checked.
                robust::ToAnsi(MARKER, marker);
                bytes += rng.OneIn(2) ? marker : robust::Utf16Bytes(MARKER);
                // The tail is UTF-16 whichever marker form came before, mixing encodings in one
                // file.
                bytes += robust::Utf16Bytes(L"\r\n:STRINGS\r\nIDS_UNINSTALLQEX ") + std::string(rng.Length(100), 'y');
                break;
            }
            default:
                bytes.resize(rng.Length(20000));
                for (char& b : bytes) b = static_cast<char>(rng.Next());
                break;
        }
        // One to eight mutations, always at least one, over bytes of either encoding.
        robust::Mutate(bytes, rng, byteTokens, 1 + static_cast<int>(rng.Below(8)));
        Parse(bytes);
        CheckTable(rng, verdict);
        if (rng.OneIn(25)) LocaliseRealDialog(rng, verdict);
    });
}

// The largest text the parser reads, as one line of escapes and as many
// short lines: the value stops at its limit and every line is an entry.
TEST_F(RobustLanguageFile, LargestTextsKeepTheirLimits) {
    // A fixed seed makes the lookups of this test repeat the same way on every run.
    Rng rng(9);
    Verdict verdict;
    const std::wstring head = std::wstring(MARKER) + L"\r\n:STRINGS\r\nIDS_UNINSTALLQEX ";
    // One key with 1,200,000 backslashes, far past the value limit.
    Parse("\xFF\xFE" + robust::Utf16Bytes(head + std::wstring(1200000, L'\\')));
    CheckTable(rng, verdict);
    ASSERT_EQ(CurrentLanguageTable().entries.size(), 1u);
    // The value is cut to exactly LANGUAGE_VALUE_CHARS backslashes, and the rest of the line
    // yields no further entry.
    EXPECT_EQ(CurrentLanguageTable().entries[0].text, std::wstring(LANGUAGE_VALUE_CHARS, L'\\'));

    std::wstring lines;
    // The same key on every line: duplicates are kept apart rather than merged, so the table holds
    // all 30,000.
    for (int i = 0; i < 30000; ++i) lines += L"IDS_REBOOTREQUIRED \\\"x\\\"\n";
    Parse("\xFF\xFE" + robust::Utf16Bytes(std::wstring(MARKER) + L"\n" + lines));
    CheckTable(rng, verdict);
    EXPECT_EQ(CurrentLanguageTable().entries.size(), 30000u);
    // Outside a stream, the verdict's problems from both CheckTable calls surface here.
    EXPECT_EQ(verdict.Problem(), "");
}

}  // namespace
