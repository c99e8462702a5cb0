// Malformed and mutated settings files through the settings store: loading,
// the operations on the file's entries, and writing the file back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/product.h"
#include "robust.h"
#include "settings/store.h"
#include "support.h"

namespace {

using robust::Rng;
using robust::Verdict;

// The one registry key the operations may touch: a class key under HKEY_CLASSES_ROOT, erased in
// Clear and again after each case so no case inherits it.
const wchar_t FUZZ_CLASS[] = L".qexfuzz";
const RegistryKey FUZZ_CLASS_KEY{HKEY_CLASSES_ROOT, FUZZ_CLASS};

// Pieces that robust::Mutate splices into the sample text: the file's separators and prefixes,
// both Global switches, every line-end form, a byte-order mark, an unpaired surrogate and a NUL;
// built once on first call.
const std::vector<std::wstring>& Tokens() {
    static const std::vector<std::wstring> tokens = {L"=",
                                                     L"\"",
                                                     L"bin:",
                                                     L"\\",
                                                     L"HKCU\\",
                                                     L"HKLM\\",
                                                     L"Global\\Integration=0\r\n",
                                                     L"Global\\SaveSettings=",
                                                     L"\r\n",
                                                     L"\n",
                                                     L"\r",
                                                     L"[Zelvox]\r\n",
                                                     L";",
                                                     L" ",
                                                     L"\t",
                                                     L"\xFEFF",
                                                     L"\u00E9",
                                                     L"\xD800",
                                                     std::wstring(1, L'\0')};
    return tokens;
}

// Lines the reader must survive: well-formed entries beside out-of-range numbers, quotes left
// open, empty key or value names, a lower-case key, an unknown section and a number too large for
// a DWORD.
const wchar_t* const LINES[] = {L"[Zelvox]",
                                L"; a comment",
                                L"  HKCU\\Setup\\ShellExt=0",
                                L"Global\\Integration=1",
                                L"Global\\Integration=0",
                                L"Global\\Integration=5",
                                L"Global\\SaveSettings=0",
                                L"Global\\SaveSettings=1",
                                L"Global\\SaveSettings= 1",
                                L"Global\\AppData=abc",
                                L"HKCU\\Setup\\.qex\\Set=1",
                                L"HKCU\\Setup\\Links\\Desktop=\"1\"",
                                L"HKCU\\Paths\\TempFolder=\"%TEMP%\\x\"",
                                L"HKCU\\Setup\\.tgz\\Type=\"Other.Class\"",
                                L"HKCU\\Setup\\.tgz\\ShellNew=\"*\"",
                                L"HKLM\\Capabilities\\X=bin:00ff",
                                L"HKCU\\setup\\X=1",
                                L"Name=\"",
                                L"Name=\"\"\"",
                                L"a==b",
                                L"x=bin:",
                                L"HKCU\\Setup\\=x",
                                L"HKCU\\Setup2\\X=\"y\"",
                                L"HKCU\\=root",
                                L"HKCU\\Setup\\Links\\Programs=-1",
                                L"HKCU\\Setup\\Links\\StartMenu=99999999999999999999"};

// Zero to Length(60) lines; one in four ends in a bare LF, the rest in CRLF, so both line ends
// meet in one file.
std::wstring SampleText(Rng& rng) {
    std::wstring text;
    const size_t count = rng.Length(60);
    for (size_t i = 0; i < count; ++i) {
        text += rng.Pick(LINES);
        text += rng.OneIn(4) ? L"\n" : L"\r\n";
    }
    return text;
}

// The text in one of the encodings the reader knows, or in none of them.
std::string Encode(const std::wstring& text, Rng& rng) {
    // Case 0 is ANSI, where characters with no ANSI form are lost; 1 is UTF-8, half the time with
    // its mark; 2 and 3 are UTF-16 with little- and big-endian marks; the default is UTF-16 with
    // no mark at all.
    switch (rng.Below(5)) {
        case 0: {
            std::string ansi;
            robust::ToAnsi(text, ansi);
            return ansi;
        }
        case 1: {
            // Two calls: the first only measures, the second fills; empty text measures 0 and
            // yields an empty string.
            const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                                   nullptr, nullptr);
            std::string utf8(static_cast<size_t>(length), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], length, nullptr,
                                nullptr);
            return (rng.OneIn(2) ? "\xEF\xBB\xBF" : "") + utf8;
        }
        case 2: return "\xFF\xFE" + robust::Utf16Bytes(text);
        case 3: {
            // Big-endian is built by hand: for each unit the high byte goes first.
            std::string bytes = "\xFE\xFF";
            for (wchar_t c : text) {
                bytes += static_cast<char>(c >> 8);
                bytes += static_cast<char>(c & 0xFF);
            }
            return bytes;
        }
        default: return robust::Utf16Bytes(text);
    }
}

// Keys that stress path handling: the root itself (empty), a lower-case variant, a doubled and a
// trailing backslash, and a sibling sharing a prefix.
const wchar_t* const KEYS[] = {L"Setup", L"Setup\\Links", L"Setup\\.qex", L"Paths", L"", L"Setup\\MenuItems",
                               L"setup", L"Setup\\\\x",   L"a\\",         L"Setup2"};
// The program's value names never hold "=", which the file cannot express.
const wchar_t* const NAMES[] = {L"Set", L"Desktop", L"TempFolder", L"", L"X", L"Type", L"\"q\"", L"\u00E9"};

// Usually under ten pieces, one time in 40 up to 9000, so long values reach the file; the result
// may be empty.
std::wstring Text(Rng& rng) {
    static const wchar_t* const PIECES[] = {L"x", L"\"", L" ", L"=", L"bin:", L"\\", L"%TEMP%", L"\u00E9", L"1"};
    std::wstring text;
    const size_t pieces = rng.Length(rng.OneIn(40) ? 9000 : 10);
    for (size_t i = 0; i < pieces; ++i) text += rng.Pick(PIECES);
    return text;
}

// A random operation of the store; a value written is read back at once.
void Operate(Rng& rng, Verdict& verdict) {
    const std::wstring key = rng.Pick(KEYS), name = rng.Pick(NAMES);
    const HKEY root = rng.OneIn(8) ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::wstring read;
    // Cases 0 to 4 read and write, 5 to 7 delete, 8 to 10 work on the class key.
    switch (rng.Below(11)) {
        case 0: {
            // Capacity is at least 1, and the default text may be longer than the buffer;
            // GetString must still report success.
            const size_t capacity = 1 + rng.Length(300);
            robust::GuardedChars buffer(capacity);
            verdict.Expect(GetString(root, key, name, buffer.Get(), capacity, Text(rng)), "GetString failed");
            break;
        }
        case 1: GetStringValue(root, key, name, read, Text(rng)); break;
        // Only that the call returns is tested; the random default makes any stored number a
        // possible answer.
        case 2: GetDword(key, name, static_cast<DWORD>(rng.Next())); break;
        case 3: {
            // Line ends have no form in the file; they are not the file's input.
            std::wstring text = Text(rng);
            verdict.Expect(SetString(root, key, name, text).Succeeded(), "SetString failed");
            GetStringValue(root, key, name, read, L"<none>");
            // The text holds quotes, "=", "bin:" and backslashes, the same characters the file
            // uses for its own syntax.
            verdict.Expect(read == text, "a text written does not read back");
            break;
        }
        case 4: {
            const DWORD value = static_cast<DWORD>(rng.Next());
            verdict.Expect(SetDword(key, name, value).Succeeded(), "SetDword failed");
            // The default ~value always differs from value, so an entry that was not stored cannot
            // pass as read back.
            verdict.Expect(GetDword(key, name, ~value) == value, "a number written does not read back");
            break;
        }
        // Key and name are random, so these deletions often name nothing; they must succeed then
        // too.
        case 5: EXPECT_TRUE(Succeeded(DeleteValue(root, key, name))); break;
        case 6: EXPECT_TRUE(Succeeded(DeleteKey(root, key))); break;
        case 7: EXPECT_TRUE(Succeeded(DeleteKeyTree(root, key))); break;
        case 8: {
            // A class key: the registry's, and only while the file allows it.
            const std::wstring text = Text(rng);
            EXPECT_TRUE(Succeeded(SetString(FUZZ_CLASS_KEY, L"", text)));
            GetStringValue(FUZZ_CLASS_KEY, L"", read, L"<none>");
            // Whether the write reached the registry depends on IsIntegrationEnabled at this
            // moment, which earlier operations or the mutated file decide.
            if (IsIntegrationEnabled()) {
                verdict.Expect(read == text, "a class key's value does not read back");
            } else {
                verdict.Expect(read == L"<none>", "a withheld class key answered " + Narrow(read));
            }
            break;
        }
        case 9:
            // With integration off KeyExists must answer false even when the registry holds the
            // key.
            verdict.Expect(
                KeyExists(FUZZ_CLASS_KEY) == (IsIntegrationEnabled() && reg::Exists(HKEY_CLASSES_ROOT, FUZZ_CLASS)),
                "KeyExists disagrees with the registry");
            break;
        default: EXPECT_TRUE(Succeeded(DeleteKey(FUZZ_CLASS_KEY))); break;
    }
}

class RobustSettingsFile : public ::testing::Test {
protected:
    // Both ends clear the file, the store and the class key; TearDown then asks the sentinel for
    // any change left behind.
    void SetUp() override { Clear(); }
    void TearDown() override {
        Clear();
        EXPECT_EQ(sentinel_.Changes(), "");
    }
    void Clear() {
        DeleteFileW(path_.c_str());
        ResetSettingsStoreForTesting();
        reg::Erase(HKEY_CLASSES_ROOT, FUZZ_CLASS);
    }

    robust::Sentinel sentinel_;
    const std::wstring path_ = robust::ProgramFolder() + L"\\Zelvox.ini";
};

// Whatever the file holds, the store never writes outside it (the registry
// is left alone but for the class key the operations name, and that only
// while the file allows it); a file written back reads and writes back the
// same; a file that forbids saving is never changed.
TEST_F(RobustSettingsFile, AnyFileIsReadOperatedOnAndWrittenBackStably) {
    robust::RunStream("settings file", 1500, [&](Rng& rng, Verdict& verdict) {
        std::wstring text = SampleText(rng);
        // Zero to three text-level mutations before encoding; the byte-level ones below then break
        // the encoding itself.
        robust::Mutate(text, rng, Tokens(), static_cast<int>(rng.Below(4)));
        std::string bytes = Encode(text, rng);
        if (rng.OneIn(4)) {
            std::vector<std::string> none;
            robust::Mutate(bytes, rng, none, 1 + static_cast<int>(rng.Below(4)));
        }
        WriteBytes(path_, bytes);
        // Drops whatever the store held from the previous case, so this case starts from the bytes
        // just written.
        ResetSettingsStoreForTesting();

        const int operations = static_cast<int>(rng.Below(12));
        // Stops at the first failed check so the reported case stays the one that broke.
        for (int i = 0; i < operations && verdict.Ok(); ++i) Operate(rng, verdict);
        // Taken before saving and resetting, because the class-key check below needs the state the
        // operations ran under.
        const bool integration = IsIntegrationEnabled();

        if (SaveSettingsFile()) {
            const std::string saved = ReadBytes(path_);
            verdict.Expect(saved.compare(0, 2, "\xFF\xFE") == 0, "the file written back has no byte-order mark");
            // A UTF-16 CRLF is put before the text after the mark, so a SaveSettings line that
            // comes first still matches the search bounded by line ends on both sides.
            const std::string lines = robust::Utf16Bytes(L"\r\n") + saved.substr(2);
            verdict.Expect(lines.find(robust::Utf16Bytes(L"\r\nGlobal\\SaveSettings=1\r\n")) != std::string::npos,
                           "the file written back lacks Global\\SaveSettings=1");
            ResetSettingsStoreForTesting();
            LoadSettingsFile();
            // A second load and save must give the very same bytes: one write-back already reaches
            // the fixed form.
            verdict.Expect(SaveSettingsFile() && ReadBytes(path_) == saved,
                           "the file written back does not write back the same");
        } else {
            // SaveSettingsFile returning false must leave the file exactly as written, byte for
            // byte.
            verdict.Expect(ReadBytes(path_) == bytes, "a file that forbids saving was changed");
        }
        ResetSettingsStoreForTesting();
        verdict.Expect(integration || !reg::Exists(HKEY_CLASSES_ROOT, FUZZ_CLASS), "a withheld class key was written");
        reg::Erase(HKEY_CLASSES_ROOT, FUZZ_CLASS);
        // Whatever the file said, the product's own keys never appear in the registry under either
        // root.
        verdict.Expect(!reg::Exists(HKEY_CURRENT_USER, PRODUCT_KEY) && !reg::Exists(HKEY_LOCAL_MACHINE, PRODUCT_KEY),
                       "the product's keys reached the registry beside the file");
        // One case in ten also asks the sentinel, passing the class key and the settings file as
        // the names this case may touch.
        if (rng.OneIn(10)) verdict.Expect(sentinel_.Changes({".QEXFUZZ", "ZELVOX.INI"}));
    });
}

}  // namespace
