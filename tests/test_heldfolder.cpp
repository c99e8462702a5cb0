// Deletion through held folders against an attacker who swaps a folder for
// a link between its check and the act that relies on it. The swap is made
// at the exact moment through the test-only hook that the removal calls
// once an entry has been checked, by the host's tools: Wine shows a host
// symbolic link as a folder link, and a host process is held back by no
// handle's sharing (on Windows the held folder's handle would refuse the
// rename outright).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "removal.h"
#include "remove/uninstall.h"
#include "support.h"
#include "sys/access.h"
#include "sys/filesys.h"
#include "sys/heldfolder.h"
#include "sys/strings.h"

namespace {

struct Swap {
    std::wstring at;       // the checked folder
    std::wstring victim;   // what the link that takes its place leads to
    std::wstring movedTo;  // where the checked folder goes
    bool reached = false;  // the walk checked it
    bool done = false;
};

Swap* pendingSwap = nullptr;

void SwapWhenChecked(const std::wstring& path) {
    Swap* swap = pendingSwap;
    if (swap == nullptr || swap->reached || !EqualNoCase(path, swap->at)) return;
    swap->reached = true;
    swap->done = StartHostTool("/bin/mv", {swap->at, swap->movedTo}) && WaitUntilGone(swap->at, 10000) &&
                 MakeFolderLink(swap->at, swap->victim);
}

// Arms the swap for one walk and takes the hook away after it.
class ArmedSwap {
public:
    explicit ArmedSwap(Swap& swap) {
        pendingSwap = &swap;
        SetCheckedEntryHookForTesting(SwapWhenChecked);
    }
    ~ArmedSwap() {
        SetCheckedEntryHookForTesting(nullptr);
        pendingSwap = nullptr;
    }
    ArmedSwap(const ArmedSwap&) = delete;
    ArmedSwap& operator=(const ArmedSwap&) = delete;
};

// A victim folder outside what is removed, holding files of the same names
// as those inside the folder that is swapped: a deletion that followed the
// link would find them.
class SwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(victim_.c_str(), nullptr));
        for (const wchar_t* name : {L"a.txt", L"b.txt", L"own.txt"})
            ASSERT_TRUE(WriteBytes(victim_ + L"\\" + name, "victim"));
        ASSERT_TRUE(CreateDirectoryW(emptyVictim_.c_str(), nullptr));
    }
    void TearDown() override {
        for (const std::wstring& link : links_) {
            if (IsFolderLink(link)) RemoveFolderLink(link);
        }
    }

    void MakeFolder(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << Narrow(path); }
    void MakeFile(const std::wstring& path) { ASSERT_TRUE(WriteBytes(path, "x")) << Narrow(path); }
    void ExpectVictimsWhole() {
        EXPECT_EQ(FilesIn(victim_), (std::set<std::wstring>{L"a.txt", L"b.txt", L"own.txt"}));
        for (const wchar_t* name : {L"a.txt", L"b.txt", L"own.txt"})
            EXPECT_EQ(ReadBytes(victim_ + L"\\" + name), "victim");
        EXPECT_TRUE(Exists(emptyVictim_));
    }

    ScratchFolder root_;
    const std::wstring victim_ = root_ / L"victim";
    const std::wstring emptyVictim_ = root_ / L"empty-victim";
    std::vector<std::wstring> links_;
};

}  // namespace

TEST_F(SwapTest, ListWalkNeverActsThroughASwappedFolder) {
    struct Case {
        const char* title;
        const wchar_t* swapped;  // relative to the installation folder
        bool toEmptyVictim;
        const char* list;
        std::vector<const wchar_t*> removed;  // listed entries that must be gone
    };
    const Case cases[] = {
        {"a folder on the way to its files",
         L"sub",
         false,
         "first.txt\r\nsub\\a.txt\r\nsub\\b.txt\r\nsub\r\nlast.txt\r\n",
         {L"first.txt", L"last.txt"}},
        {"a folder two levels down",
         L"sub\\deeper",
         false,
         "sub\\deeper\\a.txt\r\nsub\\deeper\r\nsub\\c.txt\r\nlast.txt\r\n",
         {L"sub\\c.txt", L"last.txt"}},
        {"an empty folder that is listed itself",
         L"empty",
         true,
         "first.txt\r\nempty\r\nlast.txt\r\n",
         {L"first.txt", L"last.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::wstring folder = root_ / (L"inst-" + std::to_wstring(&c - cases));
        MakeFolder(folder);
        for (const wchar_t* name : {L"sub", L"sub\\deeper", L"empty"}) MakeFolder(folder + L"\\" + name);
        for (const wchar_t* name :
             {L"first.txt", L"last.txt", L"sub\\a.txt", L"sub\\b.txt", L"sub\\c.txt", L"sub\\deeper\\a.txt"}) {
            MakeFile(folder + L"\\" + name);
        }
        ASSERT_TRUE(WriteBytes(folder + L"\\Uninstall.lst", c.list));
        Swap swap{folder + L"\\" + c.swapped, c.toEmptyVictim ? emptyVictim_ : victim_,
                  root_ / (L"moved-" + std::to_wstring(&c - cases))};
        links_.push_back(swap.at);
        {
            ArmedSwap armed(swap);
            Stream list = OpenStream(folder + L"\\Uninstall.lst", L"rb");
            ASSERT_TRUE(list != nullptr);
            EXPECT_FALSE(RemoveListedFiles(list.get(), folder + L"\\", folder + L"\\uninstall.exe"));
        }
        ASSERT_TRUE(swap.reached) << "the walk never checked " << Narrow(swap.at);
        if (!swap.done) GTEST_SKIP() << "this system cannot swap a folder for a link behind a held handle";

        ExpectVictimsWhole();
        for (const wchar_t* name : c.removed) EXPECT_FALSE(Exists(folder + L"\\" + name)) << Narrow(name);
        EXPECT_TRUE(PendingDeletions().empty());
    }
}

TEST_F(SwapTest, TreeWalkNeverActsThroughASwappedFolder) {
    struct Case {
        const char* title;
        const wchar_t* swapped;  // relative to the tree's folder; empty: the tree itself
        std::vector<const wchar_t*> removed;
    };
    const Case cases[] = {
        {"the tree itself, once checked", L"", {}},
        {"a folder inside the tree", L"sub", {L"own.txt", L"other", L"other\\a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::wstring tree = root_ / (L"tree-" + std::to_wstring(&c - cases));
        MakeFolder(tree);
        MakeFolder(tree + L"\\sub");
        MakeFolder(tree + L"\\other");
        for (const wchar_t* name : {L"own.txt", L"sub\\a.txt", L"sub\\b.txt", L"other\\a.txt"})
            MakeFile(tree + L"\\" + name);
        Swap swap{*c.swapped ? tree + L"\\" + c.swapped : tree, victim_,
                  root_ / (L"moved-tree-" + std::to_wstring(&c - cases))};
        links_.push_back(swap.at);
        {
            ArmedSwap armed(swap);
            DeleteFolderTree(tree);
        }
        ASSERT_TRUE(swap.reached) << "the walk never checked " << Narrow(swap.at);
        if (!swap.done) GTEST_SKIP() << "this system cannot swap a folder for a link behind a held handle";

        ExpectVictimsWhole();
        for (const wchar_t* name : c.removed) EXPECT_FALSE(Exists(tree + L"\\" + name)) << Narrow(name);
    }
}

// In a folder that others may write (the temporary folder, a volume's root)
// anyone can take the names a unique folder would try first, files and
// folders alike: the folder is still made, under a name nobody took.
TEST(CreateUniqueFolder, NamesTakenBeforehandAreSkipped) {
    ScratchFolder scratch;
    const HeldFolder parent = HeldFolder::Open(scratch.Path());
    ASSERT_TRUE(parent.Valid());
    constexpr uint32_t TAKEN = 2000;
    const std::wstring prefix = L"Qex$Test" + std::to_wstring(GetCurrentProcessId()) + L".";
    const uint32_t first = FirstUniqueNumber();
    std::set<std::wstring> taken;
    for (uint32_t n = first; n < first + TAKEN; ++n) {
        const std::wstring name = prefix + std::to_wstring(n);
        const std::wstring path = scratch / name;
        ASSERT_TRUE(n % 2 == 0 ? CreateDirectoryW(path.c_str(), nullptr) != FALSE : WriteBytes(path, "taken"));
        taken.insert(name);
    }
    // The number moves on every 10 ms: the names taken must still lie ahead.
    const uint32_t start = FirstUniqueNumber();
    ASSERT_TRUE(start >= first && start < first + TAKEN) << "taking the names took too long";

    HeldFolder made;
    ASSERT_TRUE(parent.CreateUniqueFolder(L"Qex$Test", PrivateSecurity(SecuredObject::Folder), made));
    const std::wstring name = GetName(made.Path());
    EXPECT_EQ(taken.count(name), 0u) << Narrow(name);
    EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << Narrow(name);
    EXPECT_NE(GetFileAttributesW(made.Path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(FilesIn(scratch.Path()).size(), TAKEN + 1);
}
