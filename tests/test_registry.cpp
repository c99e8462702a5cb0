/*
 * Checks the registry layer against the live registry: setters and getters addressed through
 * ProductKey, string and DWORD reads with their defaults, access-denied reporting, the 32-bit
 * view, and key and tree deletion across very wide, very deep and over-long paths. The last group
 * checks the record of machine keys made during a setup through ChangeJournal. Each fixture
 * deletes its test keys both before and after every test, so a failed run cannot spoil the next.
 * The helpers use raw Win32 calls, so every result is compared with what the registry really
 * holds.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include "res/product.h"
#include <utility>
#include <vector>

#include "settings/registry.h"
#include "support.h"
#include "sys/handles.h"
#include "sys/journal.h"

namespace {

// Created in the 64-bit view and then written through the 32-bit view, so the test sees both
// copies.
const wchar_t VIEW_TEST_KEY[] = L"Software\\ZelvoxViewTest";
const wchar_t CLASS_TEST_KEY[] = L".qextest";

// view adds KEY_WOW64_64KEY or KEY_WOW64_32KEY; 0 opens the process's own view.
bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = 0) {
    RegKey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.Out()) == ERROR_SUCCESS;
}

// RegCreateKeyExW also makes every missing key along the path, and it succeeds when the key
// already exists.
bool CreateKey(HKEY root, const std::wstring& path, REGSAM view = 0) {
    RegKey key;
    return RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, key.Out(), nullptr) ==
           ERROR_SUCCESS;
}

// Takes any type and byte count, including counts that do not match the type, so the getters can
// be fed malformed values.
bool SetRaw(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    RegKey key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.Out(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
}

// Errors are ignored because the keys may not exist.
void DeleteTestKeys() {
    RegDeleteTreeW(HKEY_CURRENT_USER, PRODUCT_KEY);
    RegDeleteKeyW(HKEY_CURRENT_USER, PRODUCT_KEY);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, CLASS_TEST_KEY);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, CLASS_TEST_KEY);
    // The view key is removed in both views, because the tests can create it in each.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, VIEW_TEST_KEY, view, 0);
}

class Registry : public testing::Test {
protected:
    void SetUp() override { DeleteTestKeys(); }
    void TearDown() override { DeleteTestKeys(); }
};

// Gives the raw path of a key below the product key, to compare against what the layer writes.
std::wstring ProductPath(const std::wstring& keyPath) { return std::wstring(PRODUCT_KEY) + L"\\" + keyPath; }

}  // namespace

// An empty subkey gives the product key itself with no trailing backslash; these cases all expect
// the native view.
TEST(ProductKey, TheProductKeyOfTheRootOrAKeyBelowIt) {
    struct Case {
        HKEY root;
        const wchar_t* subkey;
        const wchar_t* path;
    };
    const Case cases[] = {
        {HKEY_CURRENT_USER, L"", PRODUCT_KEY},
        {HKEY_CURRENT_USER, L"Setup", PRODUCT_KEY_TEXT L"\\Setup"},
        {HKEY_LOCAL_MACHINE, L"Capabilities", PRODUCT_KEY_TEXT L"\\Capabilities"},
    };
    for (const Case& c : cases) {
        const RegistryKey key = ProductKey(c.root, c.subkey);
        EXPECT_EQ(key.root, c.root);
        EXPECT_EQ(key.path, c.path) << c.subkey;
        EXPECT_EQ(key.view, RegistryView::Native);
    }
}

TEST_F(Registry, SettersWriteBelowTheProductKey) {
    EXPECT_TRUE(Succeeded(RegistrySetString(ProductKey(HKEY_CURRENT_USER, L"Setup\\Links"), L"Desktop", L"text")));
    // An empty value name writes the key's default value, which is read back below with nullptr.
    EXPECT_TRUE(Succeeded(RegistrySetDword(ProductKey(HKEY_CURRENT_USER, L"Setup"), L"", 0xFFFFFFFF)));

    wchar_t text[16];
    DWORD bytes = sizeof(text);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Setup\\Links", L"Desktop", RRF_RT_REG_SZ, nullptr,
                           text, &bytes),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"text");
    // Four characters plus the terminator, two bytes each.
    EXPECT_EQ(bytes, 10u);
    DWORD value = 0;
    bytes = sizeof(value);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Setup", nullptr, RRF_RT_REG_DWORD, nullptr, &value,
                           &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // A missing value gives size 0, which later serves as the check that the value was deleted.
    EXPECT_EQ(RegistryGetValueSize(ProductKey(HKEY_CURRENT_USER, L"Setup\\Links"), L"Desktop"), 10u);
    EXPECT_EQ(RegistryGetValueSize(ProductKey(HKEY_CURRENT_USER, L"Setup\\Links"), L"Missing"), 0u);

    EXPECT_TRUE(Succeeded(RegistryDeleteValue(ProductKey(HKEY_CURRENT_USER, L"Setup\\Links"), L"Desktop")));
    EXPECT_EQ(RegistryGetValueSize(ProductKey(HKEY_CURRENT_USER, L"Setup\\Links"), L"Desktop"), 0u);
}

TEST_F(Registry, StringReadsGiveTheWholeValueOrTheDefault) {
    const std::wstring key = ProductPath(L"Strings");
    // 10 bytes: abcd and its terminator.
    ASSERT_TRUE(SetRaw(HKEY_CURRENT_USER, key, L"Four", REG_SZ, L"abcd", 10));
    // Stored without its terminator, as other writers may leave it.
    ASSERT_TRUE(SetRaw(HKEY_CURRENT_USER, key, L"Bare", REG_SZ, L"abcde", 10));

    // capacity counts wide characters including the terminator. abcd needs 5; the unterminated
    // abcde needs 6 because the read adds the terminator. On failure the default is written cut to
    // capacity minus one characters, so capacity 3 gives de.
    struct Case {
        const wchar_t* value;
        size_t capacity;
        bool read;
        const wchar_t* text;
    };
    const Case cases[] = {
        {L"Four", 5, true, L"abcd"},    {L"Four", 4, false, L"def"},  // no room for the terminator
        {L"Bare", 6, true, L"abcde"},   {L"Bare", 5, false, L"def"},  // fills the buffer: never cut
        {L"Missing", 5, false, L"def"}, {L"Four", 3, false, L"de"},   // the default is cut to the buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.capacity);
        wchar_t buffer[8];
        // Filled with # first, so leftover characters would show in the comparison.
        wmemset(buffer, L'#', 8);
        EXPECT_EQ(RegistryGetString(ProductKey(HKEY_CURRENT_USER, L"Strings"), c.value, buffer, c.capacity, L"def"),
                  c.read);
        EXPECT_STREQ(buffer, c.text);
    }
    wchar_t buffer[8];
    // A missing key behaves like a missing value and gives the default.
    EXPECT_FALSE(RegistryGetString(ProductKey(HKEY_CURRENT_USER, L"NoSuchKey"), L"Four", buffer, 8, L"def"));
    EXPECT_STREQ(buffer, L"def");
}

TEST_F(Registry, DwordReadsFallBackToTheDefault) {
    const std::wstring key = ProductPath(L"Numbers");
    const DWORD seven = 7;
    const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(SetRaw(HKEY_CURRENT_USER, key, L"Seven", REG_DWORD, &seven, 4));
    // A DWORD value with zero bytes of data.
    ASSERT_TRUE(SetRaw(HKEY_CURRENT_USER, key, L"Empty", REG_DWORD, nullptr, 0));
    ASSERT_TRUE(SetRaw(HKEY_CURRENT_USER, key, L"Eight", REG_BINARY, eight, 8));
    ASSERT_TRUE(SetRaw(HKEY_CURRENT_USER, key, L"Text", REG_SZ, L"1", 4));

    // Four bytes are read whatever the type; on a little-endian machine the bytes 0x31 0x00 0x00
    // 0x00 read as 0x31.
    struct Case {
        const wchar_t* value;
        DWORD expected;
    };
    const Case cases[] = {
        {L"Seven", 7},    {L"Empty", 99},   // zero length
        {L"Eight", 99},                     // does not fit
        {L"Missing", 99}, {L"Text", 0x31},  // the type is not tested: the bytes of "1" and its NUL
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegistryGetDword(ProductKey(HKEY_CURRENT_USER, L"Numbers"), c.value, 99), c.expected) << c.value;
    EXPECT_EQ(RegistryGetDword(ProductKey(HKEY_CURRENT_USER, L"NoSuchKey"), L"Seven", 99), 99u);
}

TEST_F(Registry, AccessDeniedIsReportedByTheSetters) {
    const std::wstring key = ProductPath(L"Locked");
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, key));
    // Replaces the key's DACL with one parsed from an SDDL string, opening the key with WRITE_DAC
    // only.
    auto setSecurity = [&](const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
        RegKey locked;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, WRITE_DAC, locked.Out()), ERROR_SUCCESS);
        EXPECT_EQ(RegSetKeySecurity(locked.Get(), DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
        LocalFree(descriptor);
    };
    // Read access only for Everyone, so a setter that opens the key for writing gets
    // ERROR_ACCESS_DENIED.
    setSecurity(L"D:(A;;KR;;;WD)");
    EXPECT_EQ(RegistrySetString(ProductKey(HKEY_CURRENT_USER, L"Locked"), L"v", L"x").Error(),
              DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(RegistrySetDword(ProductKey(HKEY_CURRENT_USER, L"Locked"), L"v", 1).Error(), DWORD{ERROR_ACCESS_DENIED});
    // Restores full access for Everyone, so TearDown can delete the key.
    setSecurity(L"D:(A;;KA;;;WD)");
}

TEST_F(Registry, ThirtyTwoBitViewLandsInWow6432NodeAndDeletesThere) {
    const RegistryKey native{HKEY_LOCAL_MACHINE, VIEW_TEST_KEY};
    const RegistryKey wow32{HKEY_LOCAL_MACHINE, VIEW_TEST_KEY, RegistryView::Wow32};
    // The native copy is made first, so once the 32-bit write runs the key exists in both views.
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, VIEW_TEST_KEY, KEY_WOW64_64KEY));

    EXPECT_TRUE(Succeeded(RegistrySetString(wow32, L"", L"32-bit")));
    wchar_t buffer[16];
    EXPECT_TRUE(RegistryGetString(wow32, L"", buffer, 16, L""));
    EXPECT_STREQ(buffer, L"32-bit");

    // Seen from the 64-bit view, the 32-bit key lies under Wow6432Node.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\ZelvoxViewTest", KEY_WOW64_64KEY));
    EXPECT_EQ(RegistryGetValueSize(native, L""), 0u);  // the 64-bit key has no value

    // Deleting in the 32-bit view leaves the 64-bit key in place.
    EXPECT_TRUE(Succeeded(RegistryDeleteKey(wow32)));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, VIEW_TEST_KEY, KEY_WOW64_32KEY));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, VIEW_TEST_KEY, KEY_WOW64_64KEY));

    EXPECT_TRUE(Succeeded(RegistryDeleteKey(native)));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, VIEW_TEST_KEY, KEY_WOW64_64KEY));
}

TEST_F(Registry, KeyDeletionTakesOnlyALeafTreeDeletionTakesAll) {
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, ProductPath(L"Parent\\Child")));
    // Reports success yet keeps a key that has a subkey.
    EXPECT_TRUE(Succeeded(RegistryDeleteKey(ProductKey(HKEY_CURRENT_USER, L"Parent"))));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, ProductPath(L"Parent\\Child")));
    EXPECT_TRUE(Succeeded(RegistryDeleteKey(ProductKey(HKEY_CURRENT_USER, L"Parent\\Child"))));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductPath(L"Parent\\Child")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, ProductPath(L"Parent")));
}

TEST_F(Registry, TreeWithHundredsOfSubkeysGoesWhole) {
    // Wide: one pass skips every other sibling. Deep: 180 nested levels.
    for (int i = 0; i < 300; ++i) {
        const std::wstring child = ProductPath(L"Wide\\k" + std::to_wstring(i));
        ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, child + L"\\a"));
        ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, child + L"\\b"));
    }
    // 180 levels, each adding \d to the path.
    std::wstring deep = ProductPath(L"Deep");
    for (int i = 0; i < 180; ++i) deep += L"\\d";
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, deep));
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, ProductPath(L"Sibling")));

    // Wide holds 300 children with two subkeys each, 900 keys below it.
    EXPECT_TRUE(Succeeded(RegistryDeleteTree(ProductKey(HKEY_CURRENT_USER, L"Wide"))));
    EXPECT_TRUE(Succeeded(RegistryDeleteTree(ProductKey(HKEY_CURRENT_USER, L"Deep"))));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductPath(L"Wide")));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductPath(L"Deep")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, ProductPath(L"Sibling")));

    // An empty subkey names the product key itself, so Sibling goes with it.
    EXPECT_TRUE(Succeeded(RegistryDeleteTree(ProductKey(HKEY_CURRENT_USER, L""))));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, PRODUCT_KEY));
}

TEST_F(Registry, LongSubkeyNamesGoWithTheirParent) {
    // The longest name is 255 characters, the registry's limit for a key name.
    for (size_t length : {199u, 200u, 230u, 255u}) {
        ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, ProductPath(L"Long\\" + std::wstring(length, L'n') + L"\\x")))
            << length;
    }
    EXPECT_TRUE(Succeeded(RegistryDeleteTree(ProductKey(HKEY_CURRENT_USER, L"Long"))));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductPath(L"Long")));
}

TEST_F(Registry, PathThatDoesNotFitIsSkippedNotCut) {
    // "Software\Zelvox\Over\" and two names of 255 characters: 532 characters.
    const std::wstring first(255, L'a');
    const std::wstring tooLong = L"Over\\" + first + L"\\" + std::wstring(255, L'b');
    // The key that the path cut at 511 characters would name.
    const std::wstring cut = L"Over\\" + first + L"\\" + std::wstring(234, L'b');
    // Confirms the cut path is exactly 511 characters, so a path truncated at 511 would name this
    // key.
    ASSERT_EQ(ProductKey(HKEY_CURRENT_USER, cut).path.size(), 511u);
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, ProductPath(tooLong)));
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, ProductPath(cut) + L"\\inner"));

    // Reports success without deleting anything, and never reaches the key that the truncated path
    // would name.
    EXPECT_TRUE(Succeeded(RegistryDeleteTree(ProductKey(HKEY_CURRENT_USER, tooLong))));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, ProductPath(cut) + L"\\inner"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, ProductPath(tooLong)));

    // Within a tree: the children that do not fit (the 255-character name
    // and "inner" below the 234-character one) stay with their parents,
    // everything else goes.
    ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, ProductPath(L"Over\\plain\\x")));
    EXPECT_TRUE(Succeeded(RegistryDeleteTree(ProductKey(HKEY_CURRENT_USER, L"Over"))));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, ProductPath(tooLong)));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, ProductPath(cut) + L"\\inner"));
    // The child that fits, with its subkey, is gone.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ProductPath(L"Over\\plain")));
}

TEST_F(Registry, ClassKeyExistence) {
    const RegistryKey key{HKEY_CLASSES_ROOT, CLASS_TEST_KEY};
    EXPECT_FALSE(RegistryKeyExists(key));
    ASSERT_TRUE(CreateKey(HKEY_CLASSES_ROOT, CLASS_TEST_KEY));
    EXPECT_TRUE(RegistryKeyExists(key));
    // Deleting the tree removes the class key itself.
    EXPECT_TRUE(Succeeded(RegistryDeleteTree(RegistryKey{HKEY_CLASSES_ROOT, CLASS_TEST_KEY})));
    EXPECT_FALSE(RegistryKeyExists(key));
}

namespace {

// Machine key under which MadeKeys works; SetUp creates its Stood key before each test.
const wchar_t MADE_TEST_KEY[] = L"Software\\QexMadeTest";
// Where the record of made keys is kept; CleanUp deletes the whole machine product key in both
// views.
const wchar_t MADE_RECORD[] = PRODUCT_KEY_TEXT L"\\Setup\\Created";

// Keys made by the setter below a key that stood before; the machine's
// product key, which holds the record, is taken away after each test.
class MadeKeys : public testing::Test {
protected:
    void SetUp() override {
        CleanUp();
        ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, std::wstring(MADE_TEST_KEY) + L"\\Stood"));
    }
    void TearDown() override { CleanUp(); }
    // For each key and view: RegDeleteTreeW without a view flag, then emptying the key through a
    // handle opened in the chosen view, then RegDeleteKeyExW in that view.
    static void CleanUp() {
        for (const wchar_t* key : {MADE_TEST_KEY, PRODUCT_KEY}) {
            for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
                // Without a view flag this call reaches only the process's own view.
                RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
                RegKey opened;
                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS | view, opened.Out()) == ERROR_SUCCESS) {
                    // A nullptr subkey empties the opened key but leaves the key itself for
                    // RegDeleteKeyExW.
                    RegDeleteTreeW(opened.Get(), nullptr);
                }
                RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, view, 0);
            }
        }
    }
    // Native view unless another is asked for.
    static RegistryKey At(const std::wstring& relative, RegistryView view = RegistryView::Native) {
        return {HKEY_LOCAL_MACHINE, Path(relative), view};
    }
    static std::wstring Path(const std::wstring& relative) { return std::wstring(MADE_TEST_KEY) + L"\\" + relative; }

    // The record as (path, view) pairs, in the order it is read.
    static std::vector<std::pair<std::wstring, RegistryView>> Record() {
        std::vector<std::pair<std::wstring, RegistryView>> keys;
        // Reduced to path and view, so whole records can be compared with EXPECT_EQ.
        for (const RegistryKey& key : ReadMadeKeys()) keys.emplace_back(key.path, key.view);
        return keys;
    }
};

}  // namespace

// Setup notes every machine key its writes make, from the first on the way
// down, in each view; never a key that stood, nor the product's own keys, nor
// a write outside a setup; a repair adds to the notes and keeps the rest.
TEST_F(MadeKeys, EveryKeyAWriteMakesIsNotedOnceAndTheDeepestComeFirst) {
    using Notes = std::vector<std::pair<std::wstring, RegistryView>>;
    const RegistryView native = RegistryView::Native, wow32 = RegistryView::Wow32;
    {
        // Writes made while this ChangeJournal exists are noted as made by a setup.
        ChangeJournal setup;
        // Stood already existed natively, so New and Deeper are the keys this write makes.
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Stood\\New\\Deeper"), L"", L"x")));
        // Makes no key, so nothing is noted.
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Stood"), L"v", L"x")));
        // Deeper is already noted and already exists, so nothing is added.
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Stood\\New\\Deeper"), L"w", L"x")));
        // In the 32-bit view neither Stood nor the test key existed, so New, Stood and the test
        // key are all made here.
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Stood\\New", wow32), L"", L"x")));
        // Below the machine product key: never noted.
        EXPECT_TRUE(Succeeded(RegistrySetString(ProductKey(HKEY_LOCAL_MACHINE, L"Setup\\Own"), L"", L"x")));
    }
    // Within each write the deepest key comes first.
    const Notes first = {{Path(L"Stood\\New\\Deeper"), native},
                         {Path(L"Stood\\New"), native},
                         {Path(L"Stood\\New"), wow32},
                         {Path(L"Stood"), wow32},
                         {MADE_TEST_KEY, wow32}};
    EXPECT_EQ(Record(), first);
    {
        ChangeJournal repair;
        // Deeper exists already, so only Other is new.
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Stood\\New\\Deeper"), L"", L"y")));
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Stood\\Other"), L"", L"y")));
    }
    Notes second = first;
    // The new note goes in at index 3, between the 32-bit Stood\New and the 32-bit Stood, not at
    // the end.
    second.insert(second.begin() + 3, {Path(L"Stood\\Other"), native});
    EXPECT_EQ(Record(), second);
    // A write outside any journal makes keys but adds no note.
    EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Outside\\A"), L"", L"z")));
    EXPECT_EQ(Record(), second);
}

// A refused setup puts its notes back with the keys they name.
TEST_F(MadeKeys, NotesOfARefusedSetupGoWithItsKeys) {
    {
        ChangeJournal setup;
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Stood\\New"), L"", L"x")));
        ASSERT_EQ(ReadMadeKeys().size(), 1u);
        // PutBack deletes the key the setup made and removes its note.
        EXPECT_TRUE(Succeeded(setup.PutBack()));
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Path(L"Stood\\New")));
    EXPECT_TRUE(ReadMadeKeys().empty());
}

// Only a key that holds nothing goes; a value, a key below it, or a link in
// its place keeps it, and what a link leads to is never reached.
TEST_F(MadeKeys, OnlyAnEmptyKeyIsDeleted) {
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, Path(L"Empty")));
    // A default value of two bytes, just the terminator, is enough to keep the key.
    ASSERT_TRUE(SetRaw(HKEY_LOCAL_MACHINE, Path(L"Valued"), L"", REG_SZ, L"", 2));
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, Path(L"Parent\\Child")));
    ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, Path(L"Target")));
    {
        RegKey link;
        // A volatile link key. Its target is set as SymbolicLinkValue of type REG_LINK, a native
        // \Registry\Machine path given without a terminator.
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, Path(L"Link").c_str(), 0, nullptr,
                            REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, link.Out(), nullptr),
            ERROR_SUCCESS);
        const std::wstring target = L"\\Registry\\Machine\\" + Path(L"Target");
        ASSERT_EQ(
            RegSetValueExW(link.Get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                           static_cast<DWORD>(target.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
    }
    ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Path(L"Link")));  // opens the target

    // Changed() reports that a key was actually removed.
    EXPECT_TRUE(RegistryDeleteEmptyKey(At(L"Empty")).Changed());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Path(L"Empty")));
    for (const wchar_t* kept : {L"Valued", L"Parent", L"Link"}) {
        const Outcome outcome = RegistryDeleteEmptyKey(At(kept));
        // Kept keys report success with Changed() false.
        EXPECT_TRUE(outcome.Succeeded() && !outcome.Changed()) << Narrow(kept);
    }
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Path(L"Valued")));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Path(L"Parent\\Child")));
    // Target survives: the link was not followed.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Path(L"Target")));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Path(L"Link")));
    // A missing key also counts as success.
    EXPECT_TRUE(Succeeded(RegistryDeleteEmptyKey(At(L"Missing"))));
    RegKey link;
    // REG_OPTION_OPEN_LINK opens the link itself rather than its target, so the delete removes
    // only the link.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path(L"Link").c_str(), REG_OPTION_OPEN_LINK, DELETE, link.Out()) ==
        ERROR_SUCCESS) {
        RegDeleteKeyW(link.Get(), L"");
    }
}
