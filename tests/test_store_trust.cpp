// The settings file is read, saved and deleted only in the folder it was
// found in, reached from the root without a link: the program runs with
// rights that whoever may change the user's folders need not have.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <initializer_list>

#include "removal.h"
#include "settings/store.h"
#include "support.h"
#include "sys/paths.h"

namespace {

std::wstring UserFolder() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
    return JoinPath(folder, PRODUCT_NAME);
}

std::string SavedFile(std::initializer_list<const wchar_t*> lines) {
    std::wstring text(1, L'\xFEFF');
    for (const wchar_t* line : lines) text += std::wstring(line) + L"\r\n";
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

const char USERS_FILE[] = "HKCU\\Setup\\Links\\Desktop=1\r\n";
const char OTHER_FILE[] = "; not the user's settings\r\nGlobal\\Integration=0\r\n";

// A host tool's work shows only in its effect.
bool WaitUntilThere(const std::wstring& path) {
    for (DWORD waited = 0; waited < 10000; waited += 50) {
        if (Exists(path)) return true;
        Sleep(50);
    }
    return false;
}

// What takes the place of the user's folder, or of the file in it, after
// the file was read.
enum class Swap { None, Link, OtherFolder, FileLink };

// The user's settings folder with a settings file in it, a folder elsewhere
// with another one, and where the user's folder goes when it is swapped.
class StoreTrust : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.empty());
        ResetSettingsStoreForTesting();
        Clean();
        ASSERT_EQ(GetFileAttributesW(PathBesideModule(SETTINGS_FILE).c_str()), INVALID_FILE_ATTRIBUTES);
        ASSERT_TRUE(WriteBytes(other_ / SETTINGS_FILE, OTHER_FILE));
    }
    void TearDown() override {
        ResetSettingsStoreForTesting();
        Clean();
        reg::Erase(HKEY_CURRENT_USER, PRODUCT_KEY);
        reg::Erase(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
    }
    void Clean() {
        if (IsFolderLink(folder_)) RemoveFolderLink(folder_);
        DeleteTree(folder_);
        DeleteTree(moved_);
    }

    std::wstring File() const { return JoinPath(folder_, SETTINGS_FILE); }

    // As someone who may change the user's folders would: the folder moved
    // away, and a link to a folder of his, or a folder of his, in its place;
    // or the file itself a link to his file (Wine shows a host link).
    void SwapOut(Swap swap) {
        if (swap == Swap::None) return;
        if (swap == Swap::FileLink) {
            ASSERT_TRUE(DeleteFileW(File().c_str()));
            ASSERT_TRUE(StartHostTool("/bin/ln -sn", {other_ / SETTINGS_FILE, File()}));
            ASSERT_TRUE(WaitUntilThere(File()));
            return;
        }
        ASSERT_TRUE(MoveFileW(folder_.c_str(), moved_.c_str()));
        if (swap == Swap::Link) {
            ASSERT_TRUE(MakeFolderLink(folder_, other_.Path()));
        } else {
            ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
            ASSERT_TRUE(WriteBytes(File(), OTHER_FILE));
        }
    }

    const std::wstring folder_ = UserFolder();
    const std::wstring moved_ = folder_ + L".moved";
    ScratchFolder other_{L"elsewhere"};
};

std::wstring ProgramFolder() {
    std::wstring folder = GetModulePath();
    RemoveName(folder);
    return folder;
}

}  // namespace

// Read from a plain folder, the file is saved there and deleted there; a
// file that has become a link is saved in place of the link and not
// deleted. Once the folder has been swapped, neither the file in its place
// nor the one it was read from is written or deleted.
TEST_F(StoreTrust, SavedAndDeletedOnlyInTheFolderItWasReadFrom) {
    const struct {
        const char* what;
        Swap swap;
    } swaps[] = {{"the same folder", Swap::None},
                 {"a link in its place", Swap::Link},
                 {"another folder in its place", Swap::OtherFolder},
                 {"the file a link to another file", Swap::FileLink}};
    for (const bool removal : {false, true}) {
        for (const auto& c : swaps) {
            SCOPED_TRACE(std::string(c.what) + (removal ? ", the removal's deletion" : ", the save at exit"));
            ResetSettingsStoreForTesting();
            Clean();
            ASSERT_TRUE(WriteBytes(other_ / SETTINGS_FILE, OTHER_FILE));
            ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
            ASSERT_TRUE(WriteBytes(File(), USERS_FILE));
            ASSERT_EQ(GetDword(L"Setup\\Links", L"Desktop", 0), 1u);

            SwapOut(c.swap);
            const bool sameFolder = c.swap == Swap::None || c.swap == Swap::FileLink;
            if (removal) {
                // Nothing but the store's own values is left: the file goes.
                EXPECT_TRUE(Succeeded(DeleteKeyTree(HKEY_CURRENT_USER, L"")));
                CloseSettingsFileForRemoval(ProgramFolder());
            } else {
                EXPECT_TRUE(Succeeded(SetDword(L"Setup", L"Count", 2)));
                EXPECT_EQ(SaveSettingsFile(), sameFolder);
            }

            EXPECT_EQ(ReadBytes(other_ / SETTINGS_FILE), OTHER_FILE);
            if (sameFolder) {
                if (!removal) {
                    EXPECT_EQ(ReadBytes(File()),
                              SavedFile({L"Global\\AppData=1", L"Global\\Integration=1", L"Global\\SaveSettings=1",
                                         L"HKCU\\Setup\\Count=2", L"HKCU\\Setup\\Links\\Desktop=1"}));
                } else if (c.swap == Swap::None) {
                    EXPECT_EQ(GetFileAttributesW(File().c_str()), INVALID_FILE_ATTRIBUTES);
                } else {
                    // The link stays, with the file it leads to. Wine
                    // deletes a file link's target through its handle:
                    // the host removes it.
                    EXPECT_EQ(ReadBytes(File()), OTHER_FILE);
                    EXPECT_TRUE(RemoveFolderLink(File()));
                }
                continue;
            }
            EXPECT_EQ(ReadBytes(JoinPath(moved_, SETTINGS_FILE)), USERS_FILE);
            if (c.swap == Swap::OtherFolder) {
                EXPECT_EQ(ReadBytes(File()), OTHER_FILE);
            }
            // Nothing of the attempt is left in either folder.
            EXPECT_EQ(FilesIn(other_.Path()), std::set<std::wstring>{SETTINGS_FILE});
            EXPECT_EQ(FilesIn(moved_), std::set<std::wstring>{SETTINGS_FILE});
        }
    }
}

// A file reached through a link is not read at all: it might be any file
// the program can read. The store then works as without a file, and writes
// nothing to the disk.
TEST_F(StoreTrust, FileBehindALinkIsNotRead) {
    ASSERT_TRUE(MakeFolderLink(folder_, other_.Path()));

    EXPECT_EQ(GetDword(L"Setup\\Links", L"Desktop", 7), 7u);
    EXPECT_TRUE(IsIntegrationEnabled());
    EXPECT_FALSE(SaveSettingsFile());
    EXPECT_EQ(ReadBytes(other_ / SETTINGS_FILE), OTHER_FILE);
}

// Setup writes its record only where it writes the registry; the record,
// which only administrators can change, then decides over a settings file
// that withholds the registry. Without it the file decides, as it always
// has (an earlier version's setup, or one the installer's file kept from
// the registry).
TEST_F(StoreTrust, TheMachinesRecordOfSetupDecidesOverTheFile) {
    const std::wstring recordKey = PRODUCT_KEY_TEXT L"\\Setup";
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(File(), "Global\\Integration=0\r\n"));
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "recorded" : "not recorded");
        ResetSettingsStoreForTesting();
        reg::Erase(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        const Outcome record = RecordIntegration();
        EXPECT_TRUE(record.Succeeded());
        EXPECT_FALSE(record.Changed());
        EXPECT_FALSE(reg::ReadDword(HKEY_LOCAL_MACHINE, recordKey, L"Integrated"));
        if (recorded) {
            ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, recordKey, L"Integrated", 1));
        }

        FollowIntegrationRecord();
        EXPECT_EQ(IsIntegrationEnabled(), recorded);
    }
}
