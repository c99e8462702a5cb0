// Registry values that the program reads back, of the wrong type, of
// 100,000 characters, unterminated, or naming odd environment references:
// the saved state of an extension and its class key through the association
// writer, and the folders named in the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assocstate.h"
#include "lang/text.h"
#include "remove/script.h"
#include "remove/uninstall.h"
#include "res/product.h"
#include "robust.h"
#include "settings/store.h"
#include "setup/associations.h"
#include "setup/options.h"
#include "sys/access.h"
#include "sys/environment.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

using robust::Rng;
using robust::Verdict;

struct RawValue {
    DWORD type;
    std::string data;
};

std::string Bytes(const std::wstring& text, bool terminated) {
    return robust::Utf16Bytes(text) + (terminated ? std::string(2, '\0') : "");
}

std::wstring RandomText(Rng& rng) {
    static const wchar_t* const PIECES[] = {L"Other.Class", L"Zelvox", L"zelvox.zip", L"%TEMP%", L"%",  L"\\",
                                            L"..",          L" ",      L"\u00E9",     L"*",      L"C:", L"\xD800"};
    std::wstring text;
    const size_t pieces = rng.Length(8);
    for (size_t i = 0; i < pieces; ++i) text += rng.Pick(PIECES);
    return text;
}

// A value as another program, an older version or a damaged registry may
// have left it.
RawValue RandomValue(Rng& rng) {
    switch (rng.Below(12)) {
        case 0: return {REG_SZ, Bytes(L"Zelvox", true)};
        case 1: return {REG_SZ, Bytes(L"zelvox.ZIP", true)};
        case 2: return {REG_SZ, Bytes(std::wstring(100000, L'x'), true)};
        case 3: return {REG_SZ, Bytes(RandomText(rng), false) + (rng.OneIn(2) ? "\x01" : "")};
        case 4: return {REG_EXPAND_SZ, Bytes(RandomText(rng), true)};
        case 5:
            return {REG_MULTI_SZ, Bytes(RandomText(rng), true) + Bytes(RandomText(rng), true) + std::string(2, '\0')};
        case 6: {
            std::string data(rng.Length(300), '\0');
            for (char& b : data) b = static_cast<char>(rng.Next());
            return {REG_BINARY, data};
        }
        case 7: return {REG_DWORD, std::string("\x01\x00\x00\x00", 4)};
        case 8: return {REG_QWORD, std::string(8, '\x30')};
        case 9: return {REG_NONE, ""};
        case 10: return {REG_SZ, Bytes(std::wstring(rng.Length(70000), L'y'), true)};
        default: return {REG_SZ, Bytes(RandomText(rng), true)};
    }
}

void WriteRaw(HKEY root, const std::wstring& path, const std::wstring& name, const RawValue& value) {
    RegSetKeyValueW(root, path.c_str(), name.c_str(), value.type, value.data.data(),
                    static_cast<DWORD>(value.data.size()));
}

// Absent, or a random value.
std::optional<RawValue> MaybeWrite(Rng& rng, HKEY root, const std::wstring& path, const std::wstring& name) {
    if (rng.OneIn(3)) return std::nullopt;
    RawValue value = RandomValue(rng);
    WriteRaw(root, path, name, value);
    return value;
}

// The text of a terminated string value without NULs inside, when the
// value is one.
std::optional<std::wstring> PlainText(const std::optional<RawValue>& value) {
    if (!value || value->type != REG_SZ || value->data.size() % 2 != 0 || value->data.size() < 2) return std::nullopt;
    std::wstring text(value->data.size() / 2, L'\0');
    std::memcpy(&text[0], value->data.data(), value->data.size());
    if (text.back() != L'\0') return std::nullopt;
    text.pop_back();
    if (text.find(L'\0') != std::wstring::npos || text.size() > 60000) return std::nullopt;
    return text;
}

// The class a removal gives an extension back to, for a record naming a
// plain owner: never a path into another class's keys. (The owners here are
// never classes that run the file.)
std::wstring GivenBack(const std::wstring& owner) {
    return owner.find(L'\\') == std::wstring::npos ? owner : std::wstring();
}

// The extension's class key with everything below it; the class itself
// (the key's default value) left out when withDefault is false.
RegistryState KeyImage(const std::wstring& extension, bool withDefault = true) {
    const std::wstring key = L"HKCR\\" + extension;
    RegistryState image;
    ReadKeyTree(key, image);
    if (!withDefault && image.count(key) != 0) image[key].values.erase(L"");
    return image;
}

// The first difference between two images, or empty.
std::string ImageChange(const RegistryState& before, const RegistryState& after) {
    const std::set<std::wstring> changes = RegistryChanges(before, after);
    return changes.empty() ? "" : Narrow(*changes.begin());
}

struct Extension {
    const wchar_t* name;
    bool mainType, zipType;
};
const Extension EXTENSIONS[] = {
    {L".qex", true, false}, {L".zip", false, true}, {L".tgz", false, false}, {L".uu", false, false}};

class RobustRegistryValues : public ::testing::Test {
protected:
    void SetUp() override { assoc::ClearAll(); }
    void TearDown() override {
        assoc::ClearAll();
        EXPECT_EQ(sentinel_.Changes(), "");
    }
    // Made before the sentinel looks, gone after it has looked again.
    assoc::ForeignClasses classes_;
    robust::Sentinel sentinel_;
};

// Whatever the class key and the saved state hold: taking an extension
// gives it the archiver's class; giving it back never leaves it with the
// archiver; an extension the archiver does not own is left exactly as it
// was; a template named in the New menu is whole; taking and giving back a
// plain foreign owner, with no machine record before, restores it; and
// nothing else changes.
TEST_F(RobustRegistryValues, SavedStateAndClassKeysOfAnyShape) {
    robust::RunStream("saved state", 1500, [&](Rng& rng, Verdict& verdict) {
        const Extension& extension = rng.Pick(EXTENSIONS);
        const std::wstring ext = extension.name;
        for (const Extension& other : EXTENSIONS) reg::Erase(HKEY_CLASSES_ROOT, other.name);
        reg::Erase(HKEY_CURRENT_USER, PRODUCT_KEY);
        reg::Erase(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        for (const wchar_t* name : {L"qexnew.dat", L"zipnew.dat"}) DeleteFileW(assoc::BesideProgram(name).c_str());
        const std::wstring newMenu = ext + L"\\ShellNew";
        const std::wstring saved = assoc::SavedStateKey(ext);

        const bool existed = !rng.OneIn(4);
        std::optional<RawValue> owner, fileName, nullFile;
        if (existed) {
            reg::CreateKey(HKEY_CLASSES_ROOT, ext);
            owner = MaybeWrite(rng, HKEY_CLASSES_ROOT, ext, L"");
            if (rng.OneIn(2)) {
                fileName = MaybeWrite(rng, HKEY_CLASSES_ROOT, newMenu, L"FileName");
                nullFile = MaybeWrite(rng, HKEY_CLASSES_ROOT, newMenu, L"NullFile");
            }
            if (rng.OneIn(6)) reg::CreateKey(HKEY_CLASSES_ROOT, ext + L"\\OpenWithProgids");
        }
        for (const wchar_t* name : {L"Exist", L"Type", L"ShellNew"}) MaybeWrite(rng, HKEY_CURRENT_USER, saved, name);
        // The machine's record, read first, as damaged as the user's.
        const bool machineRecord = rng.OneIn(3);
        if (machineRecord) {
            for (const wchar_t* name : {L"Exist", L"Type", L"ShellNew"})
                MaybeWrite(rng, HKEY_LOCAL_MACHINE, saved, name);
        }
        for (const wchar_t* name : {L"NewQEX", L"NewZIP"}) {
            MaybeWrite(rng, HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Setup\\MenuItems", name);
        }

        const auto originalWithoutDefault = KeyImage(ext, false);
        const bool plainForeignOwner =
            !IsOwnedExtension(ext, ClassRoot::Machine) && (!existed || !owner || PlainText(owner)) &&
            (!fileName || (PlainText(fileName) && *PlainText(fileName) != L"*")) && (!nullFile || PlainText(nullFile));
        std::vector<bool> calls;
        const size_t count = 1 + rng.Below(3);
        for (size_t i = 0; i < count; ++i) calls.push_back(rng.OneIn(2));
        const bool roundTrip = plainForeignOwner && !machineRecord && calls.size() >= 2 && calls[0] && !calls.back();

        for (bool associate : calls) {
            const bool ownedBefore = IsOwnedExtension(ext, ClassRoot::Machine);
            const auto before = KeyImage(ext);
            EXPECT_TRUE(Succeeded(AssociateExtension(assoc::TypeOffering(extension.mainType, extension.zipType), ext,
                                                     associate, rng.OneIn(2))));
            if (associate) {
                verdict.Expect(reg::ReadString(HKEY_CLASSES_ROOT, ext, L"") ==
                                   std::wstring(extension.zipType ? CLASS_ZIP : CLASS_MAIN),
                               "a taken extension lacks the archiver's class");
            } else if (ownedBefore) {
                verdict.Expect(!IsOwnedExtension(ext, ClassRoot::Machine),
                               "an extension given back still belongs to the archiver");
            } else {
                const std::string change = ImageChange(before, KeyImage(ext));
                verdict.Expect(change.empty(), "an extension the archiver does not own was changed: " + change);
            }
        }

        const std::optional<std::wstring> templatePath = reg::ReadString(HKEY_CLASSES_ROOT, newMenu, L"FileName");
        for (const auto& file :
             {std::make_pair(L"qexnew.dat", size_t{24}), std::make_pair(L"zipnew.dat", size_t{22})}) {
            if (templatePath && EqualNoCase(*templatePath, assoc::BesideProgram(file.first))) {
                verdict.Expect(ReadBytes(*templatePath).size() == file.second,
                               "a template named in the New menu is not whole");
            }
        }

        if (roundTrip) {
            if (!existed) {
                verdict.Expect(!reg::Exists(HKEY_CLASSES_ROOT, ext), "a class key made for the archiver stayed");
            } else {
                verdict.Expect(
                    reg::ReadString(HKEY_CLASSES_ROOT, ext, L"") == GivenBack(PlainText(owner).value_or(L"")),
                    "the previous owner did not come back");
                if (!extension.mainType && !extension.zipType) {
                    const std::string change = ImageChange(originalWithoutDefault, KeyImage(ext, false));
                    verdict.Expect(change.empty(), "the class key of a plain type changed beside its class: " + change);
                } else if (fileName && !PlainText(fileName)->empty()) {
                    verdict.Expect(reg::ReadString(HKEY_CLASSES_ROOT, newMenu, L"FileName") == PlainText(fileName),
                                   "the previous New-menu entry did not come back");
                }
            }
        }
        if (rng.OneIn(10))
            verdict.Expect(sentinel_.Changes({robust::Upper(ext), "ZELVOX", "QEXNEW.DAT", "ZIPNEW.DAT"}));
    });
}

// Environment variables with odd values for the references below.
class OddEnvironment {
public:
    OddEnvironment() {
        Set(L"QEXFUZZ_HUGE", std::wstring(32000, L'h'));
        Set(L"QEXFUZZ_LOOP", L"%QEXFUZZ_LOOP%");
        Set(L"QEXFUZZ_PERCENT", L"%");
        Set(L"QEXFUZZ_DOTS", L"..\\..\\..\\..");
        Set(L"QEXFUZZ_EMPTYISH", L" ");
    }
    ~OddEnvironment() {
        for (const std::wstring& name : names_) SetEnvironmentVariableW(name.c_str(), nullptr);
    }
    OddEnvironment(const OddEnvironment&) = delete;
    OddEnvironment& operator=(const OddEnvironment&) = delete;

private:
    void Set(const wchar_t* name, const std::wstring& value) {
        SetEnvironmentVariableW(name, value.c_str());
        names_.push_back(name);
    }
    std::vector<std::wstring> names_;
};

std::wstring ReferenceText(Rng& rng) {
    static const wchar_t* const PIECES[] = {L"%TEMP%",
                                            L"%QEXFUZZ_HUGE%",
                                            L"%QEXFUZZ_LOOP%",
                                            L"%QEXFUZZ_PERCENT%",
                                            L"%QEXFUZZ_DOTS%",
                                            L"%QEXFUZZ_NONE%",
                                            L"%",
                                            L"%%",
                                            L"%TEMP",
                                            L"\\",
                                            L"x",
                                            L"C:\\",
                                            L"\\\\?\\",
                                            L"..",
                                            L"%QEXFUZZ_EMPTYISH%"};
    std::wstring text;
    const size_t pieces = rng.Length(20);
    for (size_t i = 0; i < pieces; ++i) text += rng.Pick(PIECES);
    return text;
}

// The folder settings: a data folder, a language folder and a temporary
// folder of any shape and any environment reference give a usable folder or
// none, and expanding references never fails in a way that hurts.
TEST_F(RobustRegistryValues, FolderSettingsAndEnvironmentReferences) {
    OddEnvironment environment;
    robust::RunStream("folder settings", 1000, [&](Rng& rng, Verdict& verdict) {
        reg::Erase(HKEY_CURRENT_USER, PRODUCT_KEY);
        const std::wstring text = ReferenceText(rng);
        std::wstring expanded = text;
        if (ExpandEnvironment(expanded)) {
            verdict.Expect(expanded.find(L'\0') == std::wstring::npos, "an expansion holds a NUL");
        }

        RawValue value = rng.OneIn(2) ? RawValue{static_cast<DWORD>(rng.OneIn(2) ? REG_SZ : REG_EXPAND_SZ),
                                                 Bytes(text, !rng.OneIn(4))}
                                      : RandomValue(rng);
        WriteRaw(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Paths", L"AppData", value);
        verdict.Expect(!GetAppDataFolder().empty(), "no data folder");

        value = rng.OneIn(2) ? RawValue{REG_SZ, Bytes(text, !rng.OneIn(4))} : RandomValue(rng);
        WriteRaw(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\General", L"LanguageFolder", value);
        std::wstring candidate;
        if (FindInLanguageFolder(robust::ProgramFolder() + L"\\uninstall.lng", candidate)) {
            verdict.Expect(GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES,
                           "a language file found that does not exist");
        }

        // The temporary folder is the one named when it exists, else the system's.
        value = rng.OneIn(2) ? RawValue{REG_SZ, Bytes(text, !rng.OneIn(4))} : RandomValue(rng);
        WriteRaw(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Paths", L"TempFolder", value);
        std::wstring temp, systemTemp;
        TempFolder(temp);
        SystemTempFolder(systemTemp);
        const DWORD attributes = GetFileAttributesW(temp.c_str());
        verdict.Expect(!temp.empty() && temp.back() == L'\\', "a temporary folder without its separator");
        verdict.Expect(
            temp == systemTemp || (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)),
            "a temporary folder that is no folder: " + Narrow(temp));
        std::wstring browserData;
        BrowserDataFolder(browserData);
        verdict.Expect(browserData.compare(0, temp.size(), temp) == 0,
                       "the browser's data folder is not in the temporary folder");
        if (rng.OneIn(10)) verdict.Expect(sentinel_.Changes({"ZELVOX"}));
    });
}

// The sentinel keys are read back whole, under every root they live in: a
// key gone, a value changed or added, and a key added below one all show.
TEST(RegistrySentinel, NamesEveryKindOfChange) {
    const struct {
        const char* name;
        bool (*change)();
        const char* shown;
    } cases[] = {
        {"class key gone", [] { return RegDeleteTreeW(HKEY_CLASSES_ROOT, L".qexsentinel") == ERROR_SUCCESS; },
         "-HKCR\\.qexsentinel"},
        {"user value changed",
         [] { return reg::WriteString(HKEY_CURRENT_USER, L"Software\\QexSentinel", L"TempFolder", L"%TMP%"); },
         "~HKCU\\Software\\QexSentinel [TempFolder]"},
        {"machine value added",
         [] { return reg::WriteDword(HKEY_LOCAL_MACHINE, L"Software\\QexSentinel\\Setup\\.qex", L"Set", 1); },
         "+HKLM\\Software\\QexSentinel\\Setup\\.qex [Set]"},
        {"key added below a class", [] { return reg::CreateKey(HKEY_CLASSES_ROOT, L"QexSentinel.File\\shell\\edit"); },
         "+HKCR\\QexSentinel.File\\shell\\edit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        robust::Sentinel sentinel;
        ASSERT_EQ(sentinel.Changes(), "");
        ASSERT_TRUE(c.change());
        EXPECT_NE(sentinel.Changes().find(c.shown), std::string::npos) << sentinel.Changes();
    }
}

}  // namespace
