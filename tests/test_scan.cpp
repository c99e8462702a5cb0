/*
 * Tests for DirScanner and FindFile. The scanner is given a mask and then pulled entry by entry
 * with Next until it returns false. The tests cover empty, missing and invalid masks, full-name
 * keys, sizes and times, bare names, and paths beyond the classic length. FindFile is checked for
 * single lookups without wildcards.
 */
#include <gtest/gtest.h>

#include <map>

#include "support.h"
#include "sys/handles.h"
#include "sys/paths.h"
#include "sys/scan.h"

namespace {

// Collects one listing keyed by the reported full name. A duplicate name would overwrite the
// earlier entry.
std::map<std::wstring, FoundFile> Walk(const std::wstring& mask) {
    std::map<std::wstring, FoundFile> found;
    DirScanner scanner;
    scanner.SetMask(mask);
    FoundFile file;
    while (scanner.Next(file)) found[file.name] = file;
    // When Next returns false with error cleared, the listing ended normally rather than failed.
    EXPECT_FALSE(file.error);
    return found;
}

// Restores the current folder when the test leaves.
class CurrentFolderGuard {
public:
    // Saves the folder on construction. The destructor restores it and records a failure if that
    // does not work.
    CurrentFolderGuard() { GetCurrentFolder(saved_); }
    ~CurrentFolderGuard() { EXPECT_TRUE(SetCurrentFolder(saved_)); }

private:
    std::wstring saved_;
};

}  // namespace

TEST(DirScanner, EmptyFolderAndMissingFolderGiveNothingWithoutError) {
    ScratchFolder folder;
    // Three masks: the folder's own contents, a subfolder that does not exist, and a pattern that
    // matches nothing.
    for (const std::wstring& mask : {JoinPath(folder.Path(), L"*"), folder / L"missing\\*", folder / L"*.none"}) {
        SCOPED_TRACE(Narrow(mask));
        DirScanner scanner;
        scanner.SetMask(mask);
        FoundFile file;
        // Setting error beforehand shows that Next clears it on a normal end.
        file.error = true;
        EXPECT_FALSE(scanner.Next(file));
        EXPECT_FALSE(file.error);
        // Asking again after the end still yields nothing.
        EXPECT_FALSE(scanner.Next(file));
    }
    DirScanner unset;
    FoundFile file;
    // A scanner whose mask was never set gives no entries.
    EXPECT_FALSE(unset.Next(file));
}

TEST(DirScanner, InvalidMaskIsAnError) {
    ScratchFolder folder;
    DirScanner scanner;
    // A '|' cannot appear in a name, so the search itself fails and error is set.
    scanner.SetMask(folder / L"a|b\\*");
    FoundFile file;
    EXPECT_FALSE(scanner.Next(file));
    EXPECT_TRUE(file.error);
}

TEST(DirScanner, FilesAndSubfoldersWithFullNames) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteBytes(folder / L"a.txt", "12345"));
    ASSERT_TRUE(WriteBytes(folder / L"b.dat", ""));
    ASSERT_TRUE(CreateDirectoryW((folder / L"sub").c_str(), nullptr));
    ASSERT_TRUE(WriteBytes(folder / L"sub\\inner.txt", "x"));

    // A known write time shows the conversion to nanoseconds.
    FILETIME written = {0x12345678, 0x01D00000};
    {
        UniqueHandle file(
            CreateFileW((folder / L"a.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file.Valid());
        ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &written));
    }

    const auto found = Walk(JoinPath(folder.Path(), L"*"));
    // Exactly three: the two files and "sub". There are no "." or ".." entries and no inner.txt.
    ASSERT_EQ(found.size(), 3u);
    const FoundFile& a = found.at(folder / L"a.txt");
    EXPECT_EQ(a.size, 5u);
    EXPECT_FALSE(a.isDirectory);
    EXPECT_EQ(a.rawWriteTime.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(a.rawWriteTime.dwHighDateTime, written.dwHighDateTime);
    // The raw time counts 100-nanosecond ticks, so writeTime is ticks times 100; for example, 3
    // ticks give 300.
    EXPECT_EQ(a.writeTime, ((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime) * 100);
    EXPECT_EQ(found.at(folder / L"b.dat").size, 0u);
    const FoundFile& sub = found.at(folder / L"sub");
    EXPECT_TRUE(sub.isDirectory);
    EXPECT_FALSE(sub.isReparsePoint);
    EXPECT_NE(sub.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // A pattern selects, and the walk never descends.
    const auto texts = Walk(folder / L"*.txt");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts.begin()->first, folder / L"a.txt");
}

TEST(DirScanner, MaskWithoutFolderGivesBareNames) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteBytes(folder / L"only.txt", "x"));
    CurrentFolderGuard guard;
    ASSERT_TRUE(SetCurrentFolder(folder.Path()));
    // With no folder in the mask, the keys are bare entry names.
    const auto found = Walk(L"*");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->first, L"only.txt");
}

TEST(DirScanner, OverlongMaskIsWalkedThroughTheLongForm) {
    ScratchFolder folder;
    // Nested folders make a path far beyond the classic limit, created
    // through the extended-length form. The last one ends in a dot, which
    // the plain form drops: so the plain search fails on every system.
    LongNameCleanup cleanup;
    std::wstring deep = folder.Path();
    std::wstring longDeep;
    for (const wchar_t letter : {L'a', L'b', L'c'}) {
        deep += L"\\" + std::wstring(100, letter);
        if (letter == L'c') deep += L".";
        // Each level is created through the extended-length form, and its plain path is queued for
        // cleanup.
        ASSERT_TRUE(MakeLongPath(deep, longDeep));
        ASSERT_TRUE(CreateDirectoryW(longDeep.c_str(), nullptr));
        cleanup.Add(deep);
    }
    ASSERT_TRUE(WriteBytes(longDeep + L"\\deep.txt", "deep"));
    cleanup.Add(deep + L"\\deep.txt");
    const std::wstring mask = JoinPath(deep, L"*");
    ASSERT_GT(mask.size(), 300u);
    {
        WIN32_FIND_DATAW data;
        // The plain mask must fail directly, so Walk succeeding below shows it switches to the
        // long form itself.
        FindHandle plain(FindFirstFileW(mask.c_str(), &data));
        ASSERT_FALSE(plain.Valid());
    }

    const auto found = Walk(mask);
    ASSERT_EQ(found.size(), 1u);
    // Reported names keep the plain form of the mask, not an extended-length prefix.
    EXPECT_EQ(found.begin()->first, deep + L"\\deep.txt");
    EXPECT_EQ(found.begin()->second.size, 4u);
}

TEST(FindFile, LooksUpOneEntryAndRefusesWildcards) {
    ScratchFolder folder;
    ASSERT_TRUE(WriteBytes(folder / L"Name.txt", "abc"));
    ASSERT_TRUE(CreateDirectoryW((folder / L"dir").c_str(), nullptr));

    FoundFile file;
    // The lookup ignores case and reports the name as stored on disk.
    ASSERT_TRUE(FindFile(folder / L"NAME.TXT", file));
    EXPECT_EQ(file.name, folder / L"Name.txt");
    EXPECT_EQ(file.size, 3u);
    EXPECT_FALSE(file.isDirectory);

    ASSERT_TRUE(FindFile(folder / L"dir", file));
    EXPECT_TRUE(file.isDirectory);

    // Each would match the file if the platform were asked.
    for (const wchar_t* pattern : {L"Nam?.txt", L"N*.txt"}) {
        file.error = true;
        // A wildcard makes FindFile return false without marking an error.
        EXPECT_FALSE(FindFile(folder / pattern, file));
        EXPECT_FALSE(file.error);
    }
    EXPECT_FALSE(FindFile(folder / L"missing.txt", file));
    EXPECT_FALSE(file.error);
}
