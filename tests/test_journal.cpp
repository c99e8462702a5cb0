// The journal of a setup's changes: what each change replaced, put back
// last first, and what it refuses to record.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "regstate.h"
#include "removal.h"
#include "settings/registry.h"
#include "settings/store.h"
#include "support.h"
#include "sys/filesys.h"
#include "sys/heldfolder.h"
#include "sys/journal.h"
#include "sys/journaledfiles.h"

namespace {

const wchar_t KEY[] = L"Software\\QexJournalTest";

class Journal : public ::testing::Test {
protected:
    void SetUp() override {
        reg::Erase(HKEY_CURRENT_USER, KEY);
        ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, std::wstring(KEY) + L"\\Kept", L"Value", L"before"));
        ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, std::wstring(KEY) + L"\\Tree\\Inner", L"Deep", L"inside"));
        ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, std::wstring(KEY) + L"\\Tree", L"Number", 7));
    }
    void TearDown() override { reg::Erase(HKEY_CURRENT_USER, KEY); }

    static RegistryKey At(const std::wstring& relative) {
        return {HKEY_CURRENT_USER, std::wstring(KEY) + L"\\" + relative};
    }
};

// Every kind of registry change, each put back: a value written over, one
// written into keys that did not exist, a value deleted, a key tree deleted.
TEST_F(Journal, RegistryChangesArePutBackLastFirst) {
    {
        ChangeJournal journal;
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Kept"), L"Value", L"after")));
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"New\\Deeper"), L"Made", L"x")));
        EXPECT_TRUE(Succeeded(RegistryDeleteValue(At(L"Tree"), L"Number")));
        EXPECT_TRUE(Succeeded(RegistryDeleteTree(At(L"Tree"))));
        // The same value twice: the first change's record holds the original.
        EXPECT_TRUE(Succeeded(RegistrySetString(At(L"Kept"), L"Value", L"again")));
        ASSERT_FALSE(reg::Exists(HKEY_CURRENT_USER, std::wstring(KEY) + L"\\Tree"));
        EXPECT_TRUE(Succeeded(journal.PutBack()));
        EXPECT_TRUE(journal.Empty());
    }
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, std::wstring(KEY) + L"\\Kept", L"Value"), L"before");
    EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, std::wstring(KEY) + L"\\New"));
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, std::wstring(KEY) + L"\\Tree", L"Number"), 7u);
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, std::wstring(KEY) + L"\\Tree\\Inner", L"Deep"), L"inside");
}

// Outside a setup nothing is recorded: the removal's changes stay made.
TEST_F(Journal, NothingIsRecordedWithoutAnOpenJournal) {
    EXPECT_TRUE(Succeeded(RegistryDeleteTree(At(L"Tree"))));
    ChangeJournal journal;
    EXPECT_TRUE(journal.Empty());
    EXPECT_TRUE(Succeeded(journal.PutBack()));
    EXPECT_FALSE(reg::Exists(HKEY_CURRENT_USER, std::wstring(KEY) + L"\\Tree"));
}

// Files: one replaced, one made, one deleted, and a folder made with a file
// in it; then a whole folder deleted with what it held.
TEST_F(Journal, FilesAndFoldersArePutBackByteForByte) {
    ScratchFolder scratch;
    const std::wstring replaced = scratch / L"replaced.lnk", made = scratch / L"made.lnk",
                       deleted = scratch / L"deleted.lnk", folder = scratch / L"Group";
    ASSERT_TRUE(WriteBytes(replaced, "old link"));
    ASSERT_TRUE(WriteBytes(deleted, "stale link"));
    ASSERT_TRUE(CreateDirectoryW((scratch / L"Tree").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((scratch / L"Tree\\Sub").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(scratch / L"Tree\\Sub\\inner.lnk", "inner"));
    {
        ChangeJournal journal;
        for (const std::wstring& path : {replaced, made}) {
            PendingChange before = PendingChange::OfFile(path);
            ASSERT_TRUE(WriteBytes(path, "new"));
            before.Made();
        }
        PendingChange removal = PendingChange::OfFile(deleted);
        ASSERT_TRUE(DeleteFileW(deleted.c_str()));
        removal.Made();
        PendingChange newFolder = PendingChange::OfNewFolder(folder);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        newFolder.Made();
        PendingChange link = PendingChange::OfFile(folder + L"\\Zelvox.lnk");
        ASSERT_TRUE(WriteBytes(folder + L"\\Zelvox.lnk", "link"));
        link.Made();
        PendingChange tree = PendingChange::OfFolderTree(scratch / L"Tree");
        DeleteFolderTree(scratch / L"Tree");
        tree.Made();

        EXPECT_TRUE(Succeeded(journal.PutBack()));
    }
    EXPECT_EQ(ReadBytes(replaced), "old link");
    EXPECT_FALSE(Exists(made));
    EXPECT_EQ(ReadBytes(deleted), "stale link");
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(ReadBytes(scratch / L"Tree\\Sub\\inner.lnk"), "inner");
}

// An elevated setup never reads, to write it back where the user can read
// it, what a link or a second name put in place of a link leads to; a plain
// file beside it is recorded as ever.
TEST_F(Journal, AFileThatLeadsElsewhereIsNotRecorded) {
    ScratchFolder scratch, secretFolder;
    const std::wstring secret = secretFolder / L"secret.txt";
    ASSERT_TRUE(WriteBytes(secret, "secret"));
    const std::wstring hardLink = scratch / L"hard.lnk", softLink = scratch / L"soft.lnk",
                       plain = scratch / L"plain.lnk";
    ASSERT_TRUE(CreateHardLinkW(hardLink.c_str(), secret.c_str(), nullptr));
    ASSERT_TRUE(StartHostTool("/bin/ln -s", {secret, softLink}));
    for (DWORD waited = 0; !Exists(softLink) && waited < 10000; waited += 50) Sleep(50);
    ASSERT_TRUE(Exists(softLink));
    ASSERT_TRUE(WriteBytes(plain, "plain"));
    {
        ChangeJournal journal;
        for (const std::wstring& path : {hardLink, softLink, plain}) {
            PendingChange before = PendingChange::OfFile(path);
            before.Made();
        }
        // The setup replaces all three with links of its own. (Wine deletes
        // a symbolic link's target where Windows deletes the link: the host
        // removes that one.)
        ASSERT_TRUE(StartHostTool("/bin/rm", {softLink}));
        ASSERT_TRUE(WaitUntilGone(softLink, 10000));
        for (const std::wstring& path : {hardLink, softLink, plain}) {
            if (Exists(path)) {
                ASSERT_TRUE(DeleteFileW(path.c_str())) << Narrow(path);
            }
            ASSERT_TRUE(WriteBytes(path, "ours"));
        }
        EXPECT_TRUE(Succeeded(journal.PutBack()));
    }
    EXPECT_EQ(ReadBytes(hardLink), "ours");
    EXPECT_EQ(ReadBytes(softLink), "ours");
    EXPECT_EQ(ReadBytes(plain), "plain");
    EXPECT_EQ(ReadBytes(secret), "secret");
}

// The file writer: what stood at the name is replaced once the new content
// is whole (a read-only file as well, never a folder), or kept where the
// caller asks for a new file only; either way the journal puts it back.
TEST_F(Journal, WrittenFilesReplaceWhatStoodAndGoBack) {
    enum class Before { Nothing, File, ReadOnlyFile, EmptyFolder };
    struct Case {
        const char* name;
        Before before;
        Existing existing;
        bool written;
    };
    const Case cases[] = {
        {"nothing there", Before::Nothing, Existing::Replaced, true},
        {"a file", Before::File, Existing::Replaced, true},
        {"a read-only file", Before::ReadOnlyFile, Existing::Replaced, true},
        {"an empty folder", Before::EmptyFolder, Existing::Replaced, false},
        {"new only, nothing there", Before::Nothing, Existing::Kept, true},
        {"new only, a file", Before::File, Existing::Kept, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const std::wstring path = scratch / L"Zelvox.lnk";
        if (c.before == Before::EmptyFolder) ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        if (c.before == Before::File || c.before == Before::ReadOnlyFile) ASSERT_TRUE(WriteBytes(path, "old"));
        if (c.before == Before::ReadOnlyFile) ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        const std::string content = "new link";
        {
            ChangeJournal journal;
            const Outcome written = WriteFileIn(HeldFolder::Open(scratch.Path()), L"Zelvox.lnk", content.data(),
                                                content.size(), c.existing);
            EXPECT_EQ(written.Succeeded(), c.written);
            if (c.before != Before::EmptyFolder) EXPECT_EQ(ReadBytes(path), c.written ? content : "old");
            EXPECT_EQ(FilesIn(scratch.Path()), std::set<std::wstring>{L"Zelvox.lnk"}) << "no temporary file left";
            EXPECT_TRUE(Succeeded(journal.PutBack()));
        }
        const DWORD attributes = GetFileAttributesW(path.c_str());
        switch (c.before) {
            case Before::Nothing: EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES); break;
            case Before::File:
            case Before::ReadOnlyFile: EXPECT_EQ(ReadBytes(path), "old"); break;
            case Before::EmptyFolder: EXPECT_TRUE(IsDirectoryAttr(attributes)); break;
        }
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// The class root merges the user's classes over the machine's on Windows
// and writes into the user's key where the user has one; Wine shows the
// machine's alone. What setup changes through it is recorded, and goes
// back, under the key that was there to read: the user's where it exists,
// else the machine's; the other is never written. The change itself is
// made here as Windows makes it, on the key the record names.
TEST(JournalClassRoot, ATreeGoesBackUnderTheRootItWasReadFrom) {
    const std::wstring name = L"QexJournal.Class";
    const std::wstring user = L"Software\\Classes\\" + name, machine = user;
    struct Case {
        bool userHasIt;
        HKEY readFrom;
    };
    for (const Case& c : {Case{true, HKEY_CURRENT_USER}, Case{false, HKEY_LOCAL_MACHINE}}) {
        SCOPED_TRACE(c.userHasIt ? "the user has the class" : "only the machine has it");
        reg::Erase(HKEY_CURRENT_USER, user);
        reg::Erase(HKEY_LOCAL_MACHINE, machine);
        ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, machine + L"\\shell\\open\\command", L"", L"machine"));
        if (c.userHasIt)
            ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, user + L"\\shell\\open\\command", L"", L"user"));
        const std::wstring text = c.userHasIt ? L"user" : L"machine";
        {
            ChangeJournal journal;
            PendingChange tree = PendingChange::OfKeyTree(HKEY_CLASSES_ROOT, name + L"\\shell", 0);
            PendingChange value = PendingChange::OfValue(HKEY_CLASSES_ROOT, name, L"FriendlyName", 0);
            reg::Erase(c.readFrom, user + L"\\shell");
            ASSERT_TRUE(reg::WriteString(c.readFrom, user, L"FriendlyName", L"changed"));
            tree.Made();
            value.Made();
            EXPECT_TRUE(Succeeded(journal.PutBack()));
        }
        EXPECT_EQ(reg::ReadString(c.readFrom, user + L"\\shell\\open\\command", L""), text);
        EXPECT_EQ(reg::ReadString(c.readFrom, user, L"FriendlyName"), std::nullopt);
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, machine + L"\\shell\\open\\command", L""), L"machine");
        EXPECT_EQ(reg::Exists(HKEY_CURRENT_USER, user), c.userHasIt);
        reg::Erase(HKEY_CURRENT_USER, user);
        reg::Erase(HKEY_LOCAL_MACHINE, machine);
    }
}

// A key made through the class root goes from where it was made, and the
// change names the keys it made there, from the first down to the one
// written.
TEST(JournalClassRoot, AKeyMadeGoesFromWhereItWasMade) {
    const std::wstring name = L"QexJournal.Made";
    const std::wstring classes = L"Software\\Classes\\" + name;
    for (HKEY madeIn : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        SCOPED_TRACE(madeIn == HKEY_CURRENT_USER ? "made in the user's classes" : "made in the machine's");
        {
            ChangeJournal journal;
            PendingChange before = PendingChange::OfValue(HKEY_CLASSES_ROOT, name + L"\\shellex\\Handler", L"", 0);
            ASSERT_TRUE(reg::WriteString(madeIn, classes + L"\\shellex\\Handler", L"", L"x"));
            before.Made();
            HKEY root = nullptr;
            EXPECT_EQ(before.MadeKeys(root),
                      (std::vector<std::wstring>{classes, classes + L"\\shellex", classes + L"\\shellex\\Handler"}));
            EXPECT_EQ(root, madeIn);
            EXPECT_TRUE(Succeeded(journal.PutBack()));
        }
        EXPECT_FALSE(reg::Exists(madeIn, classes));
    }
}

// A folder the setup deleted is made again through its held parent: a link
// put in its place since, or on the way to it, leads nowhere, and nothing
// lands where it points.
TEST_F(Journal, AFolderDeletedIsMadeAgainThroughHeldFolders) {
    ScratchFolder scratch, elsewhere;
    const std::wstring group = scratch / L"Group";
    // The group with a link in a folder of its own, deleted as setup deletes
    // it; put back, with a folder link first in its place or not.
    auto deleteAndPutBack = [&](bool linkInItsPlace) {
        if (!CreateDirectoryW(group.c_str(), nullptr) || !CreateDirectoryW((group + L"\\Sub").c_str(), nullptr) ||
            !WriteBytes(group + L"\\Sub\\inner.lnk", "inner")) {
            ADD_FAILURE() << "the group could not be made";
            return false;
        }
        ChangeJournal journal;
        PendingChange tree = PendingChange::OfFolderTree(group);
        DeleteFolderTree(group);
        tree.Made();
        EXPECT_FALSE(Exists(group));
        if (linkInItsPlace && !MakeFolderLink(group, elsewhere.Path())) ADD_FAILURE() << "no link";
        const bool putBack = Succeeded(journal.PutBack());
        if (linkInItsPlace) RemoveFolderLink(group);
        return putBack;
    };
    EXPECT_FALSE(deleteAndPutBack(true));
    EXPECT_EQ(FilesIn(elsewhere.Path()), std::set<std::wstring>{});
    // Without the link, the same record makes it all again.
    EXPECT_TRUE(deleteAndPutBack(false));
    EXPECT_EQ(ReadBytes(group + L"\\Sub\\inner.lnk"), "inner");
}

}  // namespace
