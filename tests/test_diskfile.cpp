/*
 * Exercises DiskFile against real files in a scratch folder: the sharing a second opener meets,
 * the access each open flag grants, what a failed open or read leaves behind, whether a created
 * file outlives its object, names ending in a dot or blank, and seeking. Three helpers do the
 * checking. ExistsExactly asks through the long form, so a trailing dot or blank is not trimmed
 * away. SecondOpenWorks opens the file again while sharing everything. ReadAll drains a file
 * through Read. Each test makes its own folder, so the tests share no files.
 */
#include <gtest/gtest.h>

#include "removal.h"
#include "support.h"
#include "sys/diskfile.h"
#include "sys/handles.h"
#include "sys/paths.h"

namespace {

// Whether the exact name exists, a trailing dot or blank included.
bool ExistsExactly(const std::wstring& path) {
    std::wstring longPath;
    // If the path cannot be put into long form, the name counts as absent, so such a name never
    // reports as existing.
    if (!MakeLongPath(path, longPath)) return false;
    return GetFileAttributesW(longPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A second opener that shares everything, so only the first opener's
// sharing decides.
bool SecondOpenWorks(const std::wstring& path, DWORD access) {
    // Because this open shares everything, a refusal can only come from the share mode of the
    // handle already open. The handle closes when second leaves scope, so it never affects the
    // next check.
    UniqueHandle second(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    return second.Valid();
}

std::string ReadAll(DiskFile& file) {
    std::string bytes;
    // With a seven-byte buffer, contents longer than seven bytes need several calls, so ReadAll
    // also checks that each Read continues where the last one stopped.
    char buffer[7];
    // A return of 0 ends the loop, both at end of file and after a failed read.
    for (uint32_t n; (n = file.Read(buffer, sizeof(buffer))) != 0;) bytes.append(buffer, n);
    return bytes;
}

}  // namespace

// Each case rewrites the file, opens it through Create or Open, and asks whether another reader
// and another writer can open it while this handle stays open.
TEST(DiskFile, SharingAndAccessAsSecondOpenerSeesThem) {
    struct Case {
        bool create;
        CreateFlags createFlags;
        OpenFlags openFlags;
        bool otherMayRead;
        bool otherMayWrite;
    };
    // Used only as filler in cases that go through Open, where createFlags is never read.
    const CreateFlags none = CreateFlags::ReadWrite;
    const Case cases[] = {
        {true, CreateFlags::WriteOnly, OpenFlags::Read, false, false},     // written alone
        {true, CreateFlags::OthersMayRead, OpenFlags::Read, true, false},  // the settings file: readers welcome
        {false, none, OpenFlags::Read, true, false},                       // plain reading
        {false, none, OpenFlags::OthersMayWrite, true, true},              // the language file: others may write
        {false, none, OpenFlags::OthersMayNotRead, false, false},          // keeps readers out
        // keeps readers out, lets writers in
        {false, none, OpenFlags::OthersMayNotRead | OpenFlags::OthersMayWrite, false, true},
    };
    ScratchFolder folder;
    const std::wstring path = folder / L"shared.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "create " << c.create << " flags " << static_cast<unsigned>(c.createFlags)
                                        << " " << static_cast<unsigned>(c.openFlags));
        // The file is rewritten before every case, so each case starts from the same content
        // whichever path the previous one took.
        ASSERT_TRUE(WriteBytes(path, "content"));
        DiskFile file;
        ASSERT_TRUE(c.create ? file.Create(path, c.createFlags) : file.Open(path, c.openFlags));
        EXPECT_EQ(SecondOpenWorks(path, GENERIC_READ), c.otherMayRead);
        EXPECT_EQ(SecondOpenWorks(path, GENERIC_WRITE), c.otherMayWrite);
        // Closing releases this handle, so the next case's WriteBytes and second opens meet only
        // that case's sharing.
        EXPECT_TRUE(file.Close());
    }
}

// With Read, writing fails; with AddWrite, both reading and writing work; with WriteOnly, Read
// returns 0 instead of data.
TEST(DiskFile, AccessFollowsTheFlags) {
    ScratchFolder folder;
    const std::wstring path = folder / L"access.txt";
    ASSERT_TRUE(WriteBytes(path, "abc"));
    {
        DiskFile readOnly;
        ASSERT_TRUE(readOnly.Open(path, OpenFlags::Read));
        EXPECT_FALSE(readOnly.Write("x", 1));
    }
    {
        DiskFile readWrite;
        ASSERT_TRUE(readWrite.Open(path, OpenFlags::AddWrite));
        EXPECT_TRUE(readWrite.Write("X", 1));
        // The write moved the position to 1, so it must go back to the start before reading the
        // whole file: "X" over "a" gives "Xbc".
        readWrite.Seek(0, FILE_BEGIN);
        EXPECT_EQ(ReadAll(readWrite), "Xbc");
        EXPECT_TRUE(readWrite.Close());
    }
    {
        DiskFile writeOnly;
        ASSERT_TRUE(writeOnly.Open(path, OpenFlags::WriteOnly));
        char c;
        EXPECT_EQ(writeOnly.Read(&c, 1), 0u);
    }
    // An opened file is never deleted by its object, closed or not.
    EXPECT_EQ(ReadBytes(path), "Xbc");
}

// A failed Open leaves the object closed, and Name still returns the last file opened
// successfully.
TEST(DiskFile, FailedOpenLeavesTheObjectClosedAndItsName) {
    ScratchFolder folder;
    const std::wstring present = folder / L"present.txt";
    ASSERT_TRUE(WriteBytes(present, "x"));
    DiskFile file;
    ASSERT_TRUE(file.Open(present, OpenFlags::Read));
    ASSERT_TRUE(file.Close());
    EXPECT_FALSE(file.Open(folder / L"missing.txt", OpenFlags::Read));
    EXPECT_FALSE(file.IsOpened());
    EXPECT_EQ(file.Name(), present);
    // Nothing to write succeeds even without a file.
    EXPECT_TRUE(file.Write("", 0));
}

// A file made by CreateForWriting is removed when its object ends without Close. Close keeps it.
TEST(DiskFile, UnclosedCreatedFileIsGoneClosedOneStays) {
    ScratchFolder folder;
    const std::wstring dropped = folder / L"dropped.txt";
    const std::wstring kept = folder / L"kept.txt";
    {
        DiskFile file;
        ASSERT_TRUE(file.CreateForWriting(dropped));
        ASSERT_TRUE(file.Write("half", 4));
    }
    {
        DiskFile file;
        ASSERT_TRUE(file.CreateForWriting(kept));
        ASSERT_TRUE(file.Write("whole", 5));
        ASSERT_TRUE(file.Close());
    }
    // ExistsExactly is used so the check concerns the exact name and not a form the system might
    // trim.
    EXPECT_FALSE(ExistsExactly(dropped));
    EXPECT_EQ(ReadBytes(kept), "whole");
}

TEST(DiskFile, TrailingDotAndBlankNamesGoThroughTheLongForm) {
    // Ordinary Win32 path handling strips a trailing blank or dot, so these names only survive if
    // DiskFile reaches them through the long form.
    for (const wchar_t* name : {L"blank ", L"dot."}) {
        SCOPED_TRACE(Narrow(name));
        ScratchFolder folder;
        const std::wstring path = folder / name;
        LongNameCleanup cleanup;
        cleanup.Add(path);
        std::wstring plain = path;
        // plain is the path minus its last character, for example "blank" for "blank ", which is
        // the name the trimmed form would have produced.
        plain.pop_back();
        {
            DiskFile file;
            ASSERT_TRUE(file.Create(path, CreateFlags::OthersMayRead));
            ASSERT_TRUE(file.Write("long", 4));
            ASSERT_TRUE(file.Close());
        }
        EXPECT_TRUE(ExistsExactly(path));
        // The trimmed name must be absent, which shows that Create did not let the system drop the
        // last character.
        EXPECT_FALSE(ExistsExactly(plain));

        // The plain form of the name opens nothing; the retry finds the file.
        DiskFile reader;
        ASSERT_TRUE(reader.Open(path, OpenFlags::Read));
        EXPECT_EQ(ReadAll(reader), "long");
        // Name returns the path exactly as it was passed, trailing character included, even though
        // the file was reached another way.
        EXPECT_EQ(reader.Name(), path);
    }
}

// With PlainFormFirst, Create tries the name as given first. The system trims "asked " to "asked",
// so the file is created under the trimmed name and the long form is never needed.
TEST(DiskFile, PlainFormFirstWhenAskedDropsTheTrailingCharacter) {
    ScratchFolder folder;
    const std::wstring path = folder / L"asked ";
    LongNameCleanup cleanup;
    cleanup.Add(path);
    DiskFile file;
    ASSERT_TRUE(file.Create(path, CreateFlags::PlainFormFirst));
    ASSERT_TRUE(file.Close());
    EXPECT_TRUE(ExistsExactly(folder / L"asked"));
    EXPECT_FALSE(ExistsExactly(path));
}

// When an unclosed file named "twin " is removed, "twin" must stay untouched, even though it is
// the name the plain form of "twin " maps to.
TEST(DiskFile, UnclosedTrailingBlankFileGoesWithoutItsPlainNamedSibling) {
    ScratchFolder folder;
    const std::wstring sibling = folder / L"twin";
    ASSERT_TRUE(WriteBytes(sibling, "keep me"));
    LongNameCleanup cleanup;
    cleanup.Add(sibling + L" ");
    {
        DiskFile file;
        ASSERT_TRUE(file.CreateForWriting(sibling + L" "));
        ASSERT_TRUE(ExistsExactly(sibling + L" "));
    }
    EXPECT_FALSE(ExistsExactly(sibling + L" "));
    EXPECT_EQ(ReadBytes(sibling), "keep me");
}

TEST(DiskFile, FileLengthKeepsThePositionAndNegativeSeeksCount) {
    ScratchFolder folder;
    const std::wstring path = folder / L"seek.txt";
    ASSERT_TRUE(WriteBytes(path, "0123456789"));
    DiskFile file;
    ASSERT_TRUE(file.Open(path, OpenFlags::Read));
    file.Seek(4, FILE_BEGIN);
    // FileLength must restore the position: after seeking to 4 the length is 10 and Tell still
    // reports 4.
    EXPECT_EQ(file.FileLength(), 10);
    EXPECT_EQ(file.Tell(), 4);

    // A negative offset counts backwards. In 10 bytes, -3 from the end is 7; reading one byte
    // moves to 8; -5 from there gives 3; +2 then gives 5.
    file.Seek(-3, FILE_END);
    EXPECT_EQ(file.Tell(), 7);
    char c = 0;
    ASSERT_EQ(file.Read(&c, 1), 1u);
    EXPECT_EQ(c, '7');
    file.Seek(-5, FILE_CURRENT);
    EXPECT_EQ(file.Tell(), 3);
    file.Seek(2, FILE_CURRENT);
    EXPECT_EQ(file.Tell(), 5);
    // A plain file on disk does not count as a device.
    EXPECT_FALSE(file.IsDevice());
}

// After one failed Read, every later Read returns 0 until the file is closed and opened again,
// even once the cause is gone.
TEST(DiskFile, FailedReadStopsReadingUntilOpenedAgain) {
    ScratchFolder folder;
    const std::wstring path = folder / L"data.bin";
    ASSERT_TRUE(WriteBytes(path, std::string(100, 'a')));
    // A buffer the system cannot write into makes the read fail.
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    ASSERT_NE(page, nullptr);

    DiskFile file;
    ASSERT_TRUE(file.Open(path, OpenFlags::Read));
    // ReadFile cannot write into a read-only page, so this read returns 0 although the file holds
    // 100 bytes.
    EXPECT_EQ(file.Read(page, 10), 0u);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READWRITE, &old));
    // The buffer takes data now, but the object has stopped reading.
    EXPECT_EQ(file.Read(page, 10), 0u);

    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open(path, OpenFlags::Read));
    // Opening again clears the stopped state, and 10 of the 100 bytes come back.
    EXPECT_EQ(file.Read(page, 10), 10u);
    VirtualFree(page, 0, MEM_RELEASE);
}

// An unclosed file is removed through its handle. Here the file is renamed from outside and a new
// file takes its old name; the object's end must remove the renamed file and leave the new one
// alone.
TEST(DiskFile, AnUnclosedFileGoesByItsHandleNotByItsName) {
    ScratchFolder folder;
    const std::wstring path = folder / L"made.tmp";
    {
        DiskFile file;
        ASSERT_TRUE(file.CreateForWriting(path));
        // Meanwhile the file is moved away and another takes its name.
        ASSERT_TRUE(StartHostTool("/bin/mv", {path, folder / L"moved.tmp"}));
        ASSERT_TRUE(WaitUntilGone(path, 10000));
        ASSERT_TRUE(WriteBytes(path, "someone else's"));
    }
    EXPECT_EQ(ReadBytes(path), "someone else's");
}
