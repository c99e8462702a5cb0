#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

// Names in a folder exactly as the file system holds them.
std::set<std::wstring> ListNames(const std::wstring& folder) {
    std::set<std::wstring> names;
    std::wstring pattern;
    if (!MakeLongPath(JoinPath(folder, L"*"), pattern)) pattern = JoinPath(folder, L"*");
    WIN32_FIND_DATAW data;
    FindHandle search(FindFirstFileW(pattern.c_str(), &data));
    if (!search) return names;
    do {
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) names.insert(data.cFileName);
    } while (FindNextFileW(search.Get(), &data));
    return names;
}

bool WriteThroughStream(const std::wstring& path, const std::string& bytes) {
    Stream stream = OpenStream(path, L"wb");
    return stream && fwrite(bytes.data(), 1, bytes.size(), stream.get()) == bytes.size();
}

std::string ReadThroughStream(const std::wstring& path) {
    Stream stream = OpenStream(path, L"rb");
    std::string bytes;
    if (!stream) return "<cannot open>";
    char buffer[256];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), stream.get())) > 0) bytes.append(buffer, count);
    return bytes;
}

}  // namespace

TEST(MakeDir, ResultCodes) {
    ScratchFolder scratch;
    EXPECT_EQ(MakeDir(scratch / L"new"), MakeDirOutcome::Made);
    EXPECT_EQ(MakeDir(scratch / L"new"), MakeDirOutcome::Failed);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(MakeDir(scratch / L"missing\\child"), MakeDirOutcome::NoParent);
    EXPECT_FALSE(FileExists(scratch / L"missing"));
    EXPECT_TRUE(CreateFolder(scratch / L"other"));
    EXPECT_FALSE(CreateFolder(scratch / L"other"));
}

TEST(Attributes, ReadClearedAndTested) {
    ScratchFolder scratch;
    const std::wstring file = scratch / L"locked.txt";
    ASSERT_TRUE(WriteBytes(file, "x"));
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(GetAttributes(file) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(RemoveFile(file));
    EXPECT_TRUE(ClearAttributes(file));
    EXPECT_FALSE(GetAttributes(file) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(RemoveFile(file));
    EXPECT_FALSE(FileExists(file));
    EXPECT_EQ(GetAttributes(file), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(FileExists(scratch.Path()));  // folders exist too

    EXPECT_TRUE(IsDirectoryAttr(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(IsDirectoryAttr(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(IsDirectoryAttr(INVALID_FILE_ATTRIBUTES));  // has the directory bit, means nothing
    EXPECT_TRUE(IsReparsePointAttr(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_FALSE(IsReparsePointAttr(FILE_ATTRIBUTE_DIRECTORY));
}

TEST(RemoveFolder, OnlyEmptyFolders) {
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"full";
    ASSERT_EQ(MakeDir(folder), MakeDirOutcome::Made);
    ASSERT_TRUE(WriteBytes(JoinPath(folder, L"f"), "x"));
    EXPECT_FALSE(RemoveFolder(folder));
    EXPECT_TRUE(RemoveFile(JoinPath(folder, L"f")));
    EXPECT_TRUE(RemoveFolder(folder));
    EXPECT_FALSE(FileExists(folder));
}

TEST(OpenStream, OpensSharedAndRefusesEmptyArguments) {
    EXPECT_EQ(OpenStream(L"", L"rb"), nullptr);
    EXPECT_EQ(OpenStream(L"x", L""), nullptr);
    EXPECT_EQ(OpenStream(L"x", nullptr), nullptr);

    ScratchFolder scratch;
    EXPECT_EQ(OpenStream(scratch / L"missing", L"rb"), nullptr);
    const std::wstring file = scratch / L"list.txt";
    ASSERT_TRUE(WriteBytes(file, "a\r\nb"));
    // Another opener holding the file for writing does not keep us out.
    UniqueHandle writer(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(ReadThroughStream(file), "a\r\nb");  // binary: no newline translation
}

// Names ending in a dot or a blank lose that character in the ordinary form,
// so "name." would reach "name". Each operation must reach the exact name.
TEST(ExactNames, TrailingDotsAndBlanks) {
    ScratchFolder scratch;
    const std::wstring plain = scratch / L"name";
    const std::wstring dotted = scratch / L"name.";
    const std::wstring blank = scratch / L"name ";
    ASSERT_TRUE(WriteThroughStream(plain, "plain"));
    ASSERT_TRUE(WriteThroughStream(dotted, "dotted"));
    ASSERT_TRUE(WriteThroughStream(blank, "blank"));
    EXPECT_EQ(ListNames(scratch.Path()), (std::set<std::wstring>{L"name", L"name.", L"name "}));
    EXPECT_EQ(ReadThroughStream(dotted), "dotted");
    EXPECT_EQ(ReadThroughStream(blank), "blank");

    ASSERT_TRUE(SetFileAttributesW((L"\\\\?\\" + dotted).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetAttributes(dotted) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(GetAttributes(plain) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(ClearAttributes(dotted));
    EXPECT_TRUE(RemoveFile(dotted));
    EXPECT_TRUE(RemoveFile(blank));
    EXPECT_FALSE(FileExists(dotted));
    EXPECT_EQ(ListNames(scratch.Path()), (std::set<std::wstring>{L"name"}));
    EXPECT_EQ(ReadThroughStream(plain), "plain");

    // A folder "dir." beside "dir" is made, emptied and removed as itself.
    ASSERT_EQ(MakeDir(scratch / L"dir"), MakeDirOutcome::Made);
    EXPECT_EQ(MakeDir(scratch / L"dir."), MakeDirOutcome::Made);
    EXPECT_EQ(MakeDir(scratch / L"dir."), MakeDirOutcome::Failed);
    EXPECT_EQ(MakeDir(scratch / L"dir "), MakeDirOutcome::Made);
    ASSERT_TRUE(WriteThroughStream(scratch / L"dir.\\inside.txt", "inside"));
    EXPECT_EQ(ListNames(scratch / L"dir."), (std::set<std::wstring>{L"inside.txt"}));
    EXPECT_TRUE(ListNames(scratch / L"dir").empty());
    EXPECT_TRUE(RemoveFile(scratch / L"dir.\\inside.txt"));
    EXPECT_TRUE(RemoveFolder(scratch / L"dir."));
    EXPECT_TRUE(RemoveFolder(scratch / L"dir "));
    EXPECT_TRUE(FileExists(scratch / L"dir"));
    EXPECT_EQ(ListNames(scratch.Path()), (std::set<std::wstring>{L"dir", L"name"}));
}

TEST(ExactNames, PathsBeyondTheClassicLimit) {
    ScratchFolder scratch;
    // Three levels of 100 characters: the file's path is well over 260.
    std::vector<std::wstring> levels;
    std::wstring folder = scratch.Path();
    for (wchar_t c : {L'a', L'b', L'c'}) {
        folder = JoinPath(folder, std::wstring(100, c));
        levels.push_back(folder);
        ASSERT_EQ(MakeDir(folder), MakeDirOutcome::Made) << folder.size();
    }
    const std::wstring file = JoinPath(folder, L"deep.txt");
    ASSERT_GT(file.size(), 300u);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);  // the plain form cannot reach it

    ASSERT_TRUE(WriteThroughStream(file, "deep"));
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(ReadThroughStream(file), "deep");
    EXPECT_EQ(ListNames(folder), (std::set<std::wstring>{L"deep.txt"}));
    EXPECT_EQ(MakeDir(levels.back()), MakeDirOutcome::Failed);
    EXPECT_TRUE(IsDirectoryAttr(GetAttributes(levels.back())));
    EXPECT_TRUE(ClearAttributes(file));
    EXPECT_FALSE(RemoveFolder(folder));
    EXPECT_TRUE(RemoveFile(file));
    EXPECT_FALSE(FileExists(file));
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) EXPECT_TRUE(RemoveFolder(*level));
    EXPECT_TRUE(ListNames(scratch.Path()).empty());
}

// A copy lands on the names it is given: not on the namesake that the
// ordinary form of a name ending in a dot reaches, and beyond MAX_PATH.
TEST(ExactNames, CopiesReachTheExactNames) {
    ScratchFolder scratch;
    const std::wstring source = scratch / L"source.txt";
    ASSERT_TRUE(WriteThroughStream(source, "copied"));
    ASSERT_EQ(MakeDir(scratch / L"dir"), MakeDirOutcome::Made);
    ASSERT_EQ(MakeDir(scratch / L"dir."), MakeDirOutcome::Made);
    std::wstring deep = scratch.Path();
    for (wchar_t c : {L'a', L'b', L'c'}) {
        deep = JoinPath(deep, std::wstring(100, c));
        ASSERT_EQ(MakeDir(deep), MakeDirOutcome::Made);
    }
    const struct {
        const char* what;
        std::wstring from;
        std::wstring to;
    } cases[] = {
        {"into a folder ending in a dot", source, scratch / L"dir.\\copy.txt"},
        {"to a name ending in a dot", source, scratch / L"copy."},
        {"from a folder ending in a dot", scratch / L"dir.\\copy.txt", scratch / L"back.txt"},
        {"beyond MAX_PATH", source, JoinPath(deep, L"copy.txt")},
        {"from beyond MAX_PATH", JoinPath(deep, L"copy.txt"), scratch / L"up.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(CopyNewFile(c.from, c.to));
        EXPECT_EQ(ReadThroughStream(c.to), "copied");
        EXPECT_FALSE(CopyNewFile(c.from, c.to)) << "a name that is taken";
    }
    EXPECT_TRUE(ListNames(scratch / L"dir").empty());
    EXPECT_FALSE(FileExists(scratch / L"copy"));
}

// Short and long forms are those of the path given, in the form it was
// given: never its namesake's, and beyond MAX_PATH too.
TEST(ExactNames, ShortAndLongFormsOfTheExactName) {
    ScratchFolder scratch;
    const std::wstring plain = scratch / L"Long Folder Name", dotted = scratch / L"Long Folder Name.";
    for (const std::wstring& folder : {plain, dotted}) ASSERT_EQ(MakeDir(folder), MakeDirOutcome::Made);
    std::wstring deep = scratch.Path();
    for (wchar_t c : {L'a', L'b', L'c'}) {
        deep = JoinPath(deep, std::wstring(100, c));
        ASSERT_EQ(MakeDir(deep), MakeDirOutcome::Made);
    }
    const std::wstring plainShort = ShortPathOf(plain);
    ASSERT_FALSE(plainShort.empty());
    for (const std::wstring& path : {dotted, deep}) {
        SCOPED_TRACE(Narrow(path));
        const std::wstring shortForm = ShortPathOf(path);
        ASSERT_FALSE(shortForm.empty());
        EXPECT_NE(shortForm, plainShort);
        EXPECT_EQ(shortForm.find(L"\\\\?\\"), std::wstring::npos);
        EXPECT_EQ(LongPathOf(shortForm), path);
    }
    std::wstring longForm;
    ASSERT_TRUE(MakeLongPath(dotted, longForm));
    EXPECT_EQ(LongPathOf(longForm), longForm) << "given in the extended form, answered in it";
    EXPECT_TRUE(ShortPathOf(scratch / L"missing").empty());
}

TEST(DeleteFolderTree, RemovesEverythingBelow) {
    ScratchFolder scratch;
    const std::wstring tree = scratch / L"tree";
    ASSERT_EQ(MakeDir(tree), MakeDirOutcome::Made);
    ASSERT_EQ(MakeDir(JoinPath(tree, L"sub")), MakeDirOutcome::Made);
    ASSERT_EQ(MakeDir(JoinPath(tree, L"sub\\deeper")), MakeDirOutcome::Made);
    ASSERT_EQ(MakeDir(JoinPath(tree, L"odd.")), MakeDirOutcome::Made);
    ASSERT_TRUE(WriteThroughStream(JoinPath(tree, L"odd.\\file "), "x"));
    ASSERT_TRUE(WriteBytes(JoinPath(tree, L"sub\\deeper\\f.txt"), "x"));
    const std::wstring readOnly = JoinPath(tree, L"sub\\read-only.txt");
    ASSERT_TRUE(WriteBytes(readOnly, "x"));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    std::wstring deep = JoinPath(tree, std::wstring(120, L'd'));
    ASSERT_EQ(MakeDir(deep), MakeDirOutcome::Made);
    deep = JoinPath(deep, std::wstring(120, L'e'));
    ASSERT_EQ(MakeDir(deep), MakeDirOutcome::Made);
    ASSERT_TRUE(WriteThroughStream(JoinPath(deep, L"beyond-the-limit.txt"), "x"));
    // A folder beside the tree whose name the tree's "odd." folder would reach
    // in the ordinary form.
    ASSERT_EQ(MakeDir(scratch / L"tree\\odd"), MakeDirOutcome::Made);
    ASSERT_TRUE(WriteBytes(scratch / L"keep.txt", "x"));

    DeleteFolderTree(tree);
    EXPECT_FALSE(FileExists(tree));
    EXPECT_EQ(ListNames(scratch.Path()), (std::set<std::wstring>{L"keep.txt"}));
}

TEST(DeleteFolderTree, LeavesFilesAndMissingPathsAlone) {
    ScratchFolder scratch;
    const std::wstring file = scratch / L"file.txt";
    ASSERT_TRUE(WriteBytes(file, "x"));
    DeleteFolderTree(file);
    EXPECT_TRUE(FileExists(file));
    DeleteFolderTree(scratch / L"missing");
    EXPECT_TRUE(FileExists(scratch.Path()));
}

namespace {

using UnixFileName = char*(CDECL*)(LPCWSTR);

// Under Wine: the host's name of a Windows path, empty elsewhere.
std::wstring HostName(const std::wstring& path) {
    auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = unixFileName != nullptr ? unixFileName(path.c_str()) : nullptr;
    std::wstring result;
    if (name != nullptr) AnsiToWide(std::string(name), result);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs a host program under Wine. Its process handle cannot be waited for
// there, so callers watch for its effect instead.
bool StartHostProgram(const std::wstring& program, const std::wstring& arguments) {
    // Not through StartProgram: Wine gives a host program no process handle,
    // and success shows only in what CreateProcessW returns.
    std::wstring commandLine = L"Z:\\bin\\" + program + L" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    UniqueHandle process(info.hProcess), thread(info.hThread);
    return true;
}

template <typename Done>
bool WaitFor(Done done) {
    for (int i = 0; i < 100; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

// Makes the folder link "link" pointing at "target"; false when this system
// cannot make one. Windows makes it through CreateSymbolicLinkW. Wine 8 cannot
// make a reparse point at all (CreateSymbolicLinkW does nothing, the reparse
// control code is not supported), but shows a host symbolic link to a folder
// as a folder with FILE_ATTRIBUTE_REPARSE_POINT: there the host's "ln" makes it.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    auto isLink = [&link] {
        const DWORD attributes = GetAttributes(link);
        return IsDirectoryAttr(attributes) && IsReparsePointAttr(attributes);
    };
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && isLink()) return true;
    std::wstring folder = link;
    RemoveName(folder);
    const std::wstring hostFolder = HostName(folder), hostTarget = HostName(target);
    if (hostFolder.empty() || hostTarget.empty()) return false;
    if (!StartHostProgram(L"ln", L"-s \"" + hostTarget + L"\" \"" + hostFolder + L"/" + GetName(link) + L"\"")) {
        return false;
    }
    return WaitFor([&] { return FileExists(link); }) && isLink();
}

// Removes the link itself; Wine can only do that through the host.
void RemoveFolderLink(const std::wstring& link) {
    if (RemoveDirectoryW(link.c_str()) || !FileExists(link)) return;
    const std::wstring hostLink = HostName(link);
    if (!hostLink.empty() && StartHostProgram(L"rm", L"\"" + hostLink + L"\"")) {
        WaitFor([&] { return !FileExists(link); });
    }
}

}  // namespace

TEST(DeleteFolderTree, NeverEmptiesTheTargetOfALink) {
    ScratchFolder scratch;
    const std::wstring target = scratch / L"target";
    const std::wstring precious = JoinPath(target, L"precious.txt");
    ASSERT_EQ(MakeDir(target), MakeDirOutcome::Made);
    ASSERT_TRUE(WriteBytes(precious, "x"));
    const std::wstring tree = scratch / L"tree";
    ASSERT_EQ(MakeDir(tree), MakeDirOutcome::Made);
    ASSERT_TRUE(WriteBytes(JoinPath(tree, L"own.txt"), "x"));
    const std::wstring inner = JoinPath(tree, L"inner-link");
    const std::wstring outer = scratch / L"outer-link";
    const bool linked = MakeFolderLink(inner, target) && MakeFolderLink(outer, target);
    if (!linked) {
        RemoveFolderLink(inner);
        GTEST_SKIP() << "this system cannot make a folder link";
    }

    // A link given as the tree is left alone.
    DeleteFolderTree(outer);
    EXPECT_TRUE(FileExists(outer));
    EXPECT_TRUE(FileExists(precious));

    // Inside a tree everything goes but what a link points at. Where the
    // system can remove the link as itself (Windows; Wine cannot), the tree
    // goes completely.
    DeleteFolderTree(tree);
    EXPECT_FALSE(FileExists(JoinPath(tree, L"own.txt")));
    EXPECT_TRUE(FileExists(precious));
    EXPECT_EQ(ListNames(target), (std::set<std::wstring>{L"precious.txt"}));

    RemoveFolderLink(inner);
    RemoveFolderLink(outer);
    EXPECT_FALSE(FileExists(outer));
}
