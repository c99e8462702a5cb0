/*
 * Tests how setup installs New-menu templates for its two archive types. InstallTemplate writes an
 * empty archive beside the program and points the extension's ShellNew FileName at it.
 * HoldsOwnTemplate decides whether a file is exactly setup's own, and WantsTemplate reads the
 * per-user MenuItems switches. The last two tests drive AssociateExtension and check through
 * DescribeExtension that the New-menu entry follows the switch and the shell-extension flag while
 * the class stays. Every test starts and ends with assoc::ClearAll, so registry values and files
 * written by one test are not seen by the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "assocstate.h"
#include "res/product.h"
#include "setup/associations.h"
#include "setup/templates.h"

namespace {

using assoc::DescribeExtension;

// The files as the New menu copies them: an empty archive of our format
// (signature, version 1, no flags; end marker, no entries, marker at 12)
// and a ZIP end-of-central-directory record with every field zero.
const std::string QEX_BYTES("QEX\x1A\r\n\x1A\n\x01\0\0\0QEND\0\0\0\0\x0C\0\0\0", 24);
// Four signature bytes plus 18 zero bytes give the 22-byte size the first test checks.
const std::string ZIP_BYTES("PK\x05\x06" + std::string(18, '\0'));

// Per-user key under the product key; the WantsTemplate cases write its NewQEX and NewZIP DWORD
// values.
const wchar_t MENU_ITEMS_KEY[] = PRODUCT_KEY_TEXT L"\\Setup\\MenuItems";

class TemplatesTest : public ::testing::Test {
protected:
    void SetUp() override { assoc::ClearAll(); }
    void TearDown() override { assoc::ClearAll(); }

    // Template paths as InstallTemplate places them, beside the program; the ShellNew FileName
    // value must name exactly these.
    static std::wstring QexFile() { return assoc::BesideProgram(L"qexnew.dat"); }
    static std::wstring ZipFile() { return assoc::BesideProgram(L"zipnew.dat"); }
    // Expected DescribeExtension text once a type has its class and a template: FileName set to
    // the narrowed path and no NullFile value.
    static std::string WithTemplate(const char* className, const std::wstring& file) {
        return std::string("class=") + className + " FileName=" + Narrow(file) + " NullFile none";
    }
};

// If the attributes cannot be read, the zero-initialised data yields a zero FILETIME, which then
// compares unequal to the back-dated time.
FILETIME WriteTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// Opens with FILE_WRITE_ATTRIBUTES, enough for SetFileTime, and passes null creation and access
// times so only the write time changes; false if the open or the set fails.
bool SetWriteTime(const std::wstring& path, const FILETIME& time) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool set = SetFileTime(file, nullptr, nullptr, &time) != FALSE;
    CloseHandle(file);
    return set;
}

TEST_F(TemplatesTest, TemplatesAreEmptyArchives) {
    EXPECT_TRUE(Succeeded(InstallTemplate(L".qex", true)));
    EXPECT_TRUE(Succeeded(InstallTemplate(L".zip", false)));
    EXPECT_EQ(ReadBytes(QexFile()), QEX_BYTES);
    EXPECT_EQ(ReadBytes(ZipFile()), ZIP_BYTES);
    EXPECT_EQ(QEX_BYTES.size(), 24u);
    EXPECT_EQ(ZIP_BYTES.size(), 22u);
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".qex\\ShellNew", L"FileName"), QexFile());
    EXPECT_EQ(reg::ReadString(HKEY_CLASSES_ROOT, L".zip\\ShellNew", L"FileName"), ZipFile());
}

// InstallTemplate is expected to keep a template of the right length and replace any other; a
// back-dated write time shows which happened.
TEST_F(TemplatesTest, OnlyAFileOfTheWrongSizeIsRewritten) {
    struct Case {
        const char* what;
        std::string content;
        bool rewritten;
    };
    // 24 bytes of 'x' match QEX_BYTES only in length yet stay, so the check is by size; the 10-,
    // 0- and 32-byte files differ from 24 and are replaced.
    const Case cases[] = {
        {"right size, other bytes", std::string(24, 'x'), false},
        {"cut short", QEX_BYTES.substr(0, 10), true},
        {"empty", "", true},
        {"too long", QEX_BYTES + "trailing", true},
    };
    const FILETIME old = {0x256D4000, 0x01BF53EB};  // 1 January 2000
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteBytes(QexFile(), c.content));
        // Back-dating after the write lets a rewrite show as a changed time even if it lands in
        // the same clock tick as WriteBytes.
        ASSERT_TRUE(SetWriteTime(QexFile(), old));

        EXPECT_TRUE(Succeeded(InstallTemplate(L".qex", true)));
        EXPECT_EQ(ReadBytes(QexFile()), c.rewritten ? QEX_BYTES : c.content);
        const FILETIME written = WriteTime(QexFile());
        // For the kept file an unchanged time proves it was not even rewritten with its own bytes,
        // which content alone could not show.
        EXPECT_EQ(CompareFileTime(&written, &old) != 0, c.rewritten);
    }
}

// The removal deletes a template only while it is setup's own.
TEST_F(TemplatesTest, OnlyTheExactTemplateIsSetupsOwn) {
    struct Case {
        const char* what;
        bool mainType;
        std::optional<std::string> content;  // none: no file
        bool own;
    };
    // Ownership needs the exact bytes, unlike the size check on install: same-length other bytes,
    // the 21-byte ZIP, the 25-byte archive and QEX bytes under the ZIP name all fail.
    const Case cases[] = {
        {"the template", true, QEX_BYTES, true},
        {"the ZIP template", false, ZIP_BYTES, true},
        {"the other type's template", false, QEX_BYTES, false},
        {"right size, other bytes", true, std::string(24, 'x'), false},
        {"cut short", false, ZIP_BYTES.substr(0, 21), false},
        {"one byte more", true, QEX_BYTES + "x", false},
        {"no file", true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = assoc::BesideProgram(TemplateFileName(c.mainType));
        // Deleted first so the "no file" case finds none even though earlier cases wrote to the
        // same path.
        DeleteFileW(path.c_str());
        if (c.content) {
            ASSERT_TRUE(WriteBytes(path, *c.content));
        }
        EXPECT_EQ(HoldsOwnTemplate(path, c.mainType), c.own);
    }
}

// Installing over a foreign ShellNew entry is expected to drop its NullFile and Command values and
// leave only FileName.
TEST_F(TemplatesTest, InstallingReplacesThePreviousEntry) {
    const std::wstring newMenu = L".zip\\ShellNew";
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, newMenu, L"NullFile", L""));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, newMenu, L"Command", L"contoso.exe /new"));

    EXPECT_TRUE(Succeeded(InstallTemplate(L".zip", false)));
    // "none" marks a value that is absent, so only FileName remains.
    EXPECT_EQ(assoc::DescribeNewMenu(L".zip"), " FileName=" + Narrow(ZipFile()) + " NullFile none");
    EXPECT_FALSE(reg::ReadString(HKEY_CLASSES_ROOT, newMenu, L"Command"));
}

// A type wants a template only with the shell extension on, only for one of the two own types, and
// only while its own switch is absent or non-zero.
TEST_F(TemplatesTest, OnlyTheTwoOwnTypesWantATemplate) {
    struct Case {
        bool mainType;
        bool zipType;
        bool shellExt;
        int newQex;  // -1: no setting
        int newZip;
        bool expected;
    };
    // Worked case: the main type with NewQEX 5 and NewZIP 0 still wants one, since any non-zero
    // value counts as on and NewZIP is not consulted for it.
    const Case cases[] = {
        {true, false, true, -1, -1, true},   {false, true, true, -1, -1, true}, {false, false, true, -1, -1, false},
        {true, false, false, -1, -1, false}, {false, true, false, 1, 1, false}, {true, false, true, 0, 1, false},
        {true, false, true, 5, 0, true},     {false, true, true, 0, 1, true},   {false, true, true, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "main " << c.mainType << " zip " << c.zipType << " shell " << c.shellExt
                                          << " NewQEX " << c.newQex << " NewZIP " << c.newZip);
        // The whole key is erased each pass so a switch from an earlier case cannot leak in; -1
        // leaves the value unset.
        reg::Erase(HKEY_CURRENT_USER, MENU_ITEMS_KEY);
        if (c.newQex >= 0) {
            ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, MENU_ITEMS_KEY, L"NewQEX", c.newQex));
        }
        if (c.newZip >= 0) {
            ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, MENU_ITEMS_KEY, L"NewZIP", c.newZip));
        }
        EXPECT_EQ(WantsTemplate(c.mainType, c.zipType, c.shellExt), c.expected);
    }
}

// With NewZIP set to 0, associating again keeps the class but brings back the empty-file entry
// that was there before the first association.
TEST_F(TemplatesTest, SwitchingTheZipEntryOffKeepsTheAssociation) {
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"Contoso.Zip"));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip\\ShellNew", L"NullFile", L""));
    EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, true), L".zip", true, true)));
    // ASSERT, because the later check only means something if the first association really
    // installed the template.
    ASSERT_EQ(DescribeExtension(L".zip"), WithTemplate("Zelvox.ZIP", ZipFile()));

    ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, MENU_ITEMS_KEY, L"NewZIP", 0));
    EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(false, true), L".zip", true, true)));
    EXPECT_EQ(DescribeExtension(L".zip"), "class=Zelvox.ZIP FileName none NullFile=");
}

// Turning the shell extension off, the last argument, should restore whatever New-menu entry the
// extension had before: an empty-file value, a foreign template path, or nothing.
TEST_F(TemplatesTest, ThePreviousEntryReturnsWithTheShellExtensionOff) {
    struct Case {
        const char* what;
        bool hasKey;
        const wchar_t* value;  // of the previous owner's New-menu entry, null: none
        const wchar_t* data;
        const char* after;
    };
    const Case cases[] = {
        {"an empty-file entry", true, L"NullFile", L"", "class=Zelvox FileName none NullFile="},
        {"a template file", true, L"FileName", L"C:\\Contoso\\new.q",
         "class=Zelvox FileName=C:\\Contoso\\new.q NullFile none"},
        {"no entry", true, nullptr, nullptr, "class=Zelvox FileName none NullFile none"},
        {"no key before", false, nullptr, nullptr, "class=Zelvox FileName none NullFile none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case as well as in SetUp, since all cases share one test.
        assoc::ClearAll();
        if (c.hasKey) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".qex", L"", L"Contoso.Q"));
        }
        if (c.value) {
            ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".qex\\ShellNew", c.value, c.data));
        }
        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(true, false), L".qex", true, true)));
        ASSERT_EQ(DescribeExtension(L".qex"), WithTemplate("Zelvox", QexFile()));

        EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(true, false), L".qex", true, false)));
        EXPECT_EQ(DescribeExtension(L".qex"), c.after);
        // A key the archiver made keeps no empty New-menu key behind.
        if (!c.hasKey) {
            EXPECT_FALSE(reg::Exists(HKEY_CLASSES_ROOT, L".qex\\ShellNew"));
        }
    }
}

}  // namespace
