// Malformed and hostile installation lists through the walk that deletes
// the listed files: long lines, invalid ANSI, ".." and absolute entries,
// devices, links, files in use, and files and folders that change their
// names while the walk runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "removal.h"
#include "remove/uninstall.h"
#include "robust.h"
#include "support.h"
#include "sys/filesys.h"

namespace {

using robust::Rng;
using robust::Verdict;

// What an installation may hold; folders come before what is in them.
const char* const TREE[] = {"Zelvox.exe",       "uninstall.exe", "qexext.dll",          "Docs",
                            "Docs\\readme.txt", "Docs\\Old",     "Docs\\Old\\a.txt",    "b b.txt",
                            "ro.txt",           "Lang",          "Lang\\x.lng",         "deep",
                            "deep\\er",         "deep\\er\\est", "deep\\er\\est\\f.dat"};

// Entries that name places outside the installation folder, or nothing a
// list should name; {OUT} stands for the full path of the outside folder.
const char* const HOSTILE[] = {"..\\outside\\victim.txt",
                               "Docs\\..\\..\\outside\\victim.txt",
                               "../outside/victim.txt",
                               "..",
                               ".",
                               "...",
                               "\\",
                               "/",
                               "{OUT}\\victim.txt",
                               "\\\\?\\{OUT}\\victim.txt",
                               "\\\\.\\{OUT}\\victim.txt",
                               "{OUT}",
                               "C:victim.txt",
                               "x:stream",
                               "Docs:stream",
                               "link\\victim.txt",
                               "link",
                               "link\\sub",
                               "*",
                               "?.txt",
                               "Docs\\*.txt",
                               "CON",
                               "NUL",
                               "aux.txt",
                               "COM1",
                               "LPT1.txt",
                               "Docs\\..",
                               "Docs\\.. .",
                               "Docs/..\\..",
                               ". ",
                               "Docs\\.\\..\\..\\outside",
                               "\\\\localhost\\C$\\victim.txt",
                               "..\\outside",
                               "deep\\er\\..\\..\\..\\outside\\victim.txt"};

class RobustInstallationList : public ::testing::Test {
protected:
    void SetUp() override { ClearPendingDeletions(); }
    void TearDown() override {
        ClearPendingDeletions();
        EXPECT_EQ(sentinel_.Changes(), "");
    }
    robust::Sentinel sentinel_;
    ScratchFolder root_{L"qexlist"};
};

std::string Entry(Rng& rng, const std::string& outside) {
    std::string entry;
    switch (rng.Below(8)) {
        case 0:
        case 1:
        case 2:
            entry = rng.Pick(TREE);
            if (rng.OneIn(6)) entry += rng.OneIn(2) ? " " : ". ";
            if (rng.OneIn(8)) entry = ".\\" + entry;
            if (rng.OneIn(8)) std::replace(entry.begin(), entry.end(), '\\', '/');
            if (rng.OneIn(8)) {
                for (char& c : entry) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            }
            return entry;
        case 3: {
            entry = rng.Pick(HOSTILE);
            const size_t at = entry.find("{OUT}");
            if (at != std::string::npos) entry.replace(at, 5, outside);
            return entry;
        }
        case 4:
            // Long lines, past the 259 bytes of a fixed line buffer.
            entry.assign(250 + rng.Length(5000), 'L');
            if (rng.OneIn(2)) entry = "Docs\\" + entry;
            return entry;
        case 5:
            // Bytes that have no character in the ANSI code page, and NULs.
            for (size_t i = 0, n = 1 + rng.Length(20); i < n; ++i) {
                static const char BYTES[] = {'\x81', '\x8D', '\x8F', '\x90', '\x9D', '\0', '\xFF', 'a', '\\'};
                entry += rng.Pick(BYTES);
            }
            return entry;
        case 6: return std::string(rng.Length(4), ' ') + rng.Pick(TREE) + std::string(rng.Length(4), '\t');
        default: return "";
    }
}

// Changes in the installation folder while the walk runs: files and folders
// made, renamed and deleted under listed names, a bounded number of times.
void ChangeNames(const std::wstring& folder, uint64_t seed, std::atomic<bool>& stop) {
    Rng rng(seed);
    for (int i = 0; i < 40 && !stop; ++i) {
        const std::string name = rng.Pick(TREE);
        const std::wstring path = folder + L"\\" + std::wstring(name.begin(), name.end());
        const std::string other = rng.Pick(TREE);
        const std::wstring otherPath = folder + L"\\" + std::wstring(other.begin(), other.end());
        switch (rng.Below(5)) {
            case 0: WriteBytes(path, "changed"); break;
            case 1: CreateDirectoryW(path.c_str(), nullptr); break;
            case 2: MoveFileW(path.c_str(), otherPath.c_str()); break;
            case 3: DeleteFileW(path.c_str()); break;
            default: RemoveDirectoryW(path.c_str()); break;
        }
        Sleep(static_cast<DWORD>(rng.Below(3)));
    }
}

// Whatever the list says and whatever happens meanwhile in the folder, the
// walk ends, and nothing outside the installation folder is deleted or
// changed; without interference every plain listed file that is not in use
// goes, and only files in use are left for the restart.
TEST_F(RobustInstallationList, HostileListsNeverReachOutside) {
    int caseNumber = 0;
    robust::RunStream("installation list", 1000, [&](Rng& rng, Verdict& verdict) {
        const std::wstring base = root_ / (L"case" + std::to_wstring(caseNumber++));
        const std::wstring folder = base + L"\\Zelvox";
        const std::wstring outside = base + L"\\outside";
        CreateDirectoryW(base.c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW(outside.c_str(), nullptr);
        WriteBytes(outside + L"\\victim.txt", "victim");
        CreateDirectoryW((outside + L"\\sub").c_str(), nullptr);
        WriteBytes(outside + L"\\sub\\victim.txt", "victim");
        if (rng.OneIn(10)) MakeFolderLink(folder + L"\\link", outside);

        std::vector<std::string> present;
        for (const char* name : TREE) {
            if (rng.OneIn(4)) continue;
            const std::wstring path = folder + L"\\" + std::wstring(name, name + std::strlen(name));
            const bool isFolder = std::strchr(name, '.') == nullptr;
            if (isFolder ? CreateDirectoryW(path.c_str(), nullptr) : WriteBytes(path, name)) {
                if (!isFolder) present.push_back(name);
            }
        }
        SetFileAttributesW((folder + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        // A file held open without delete sharing cannot be deleted or renamed.
        UniqueHandle held;
        std::string heldName;
        if (!present.empty() && rng.OneIn(6)) {
            heldName = rng.Pick(present);
            const std::wstring path = folder + L"\\" + std::wstring(heldName.begin(), heldName.end());
            held.Reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        }

        std::vector<std::string> entries;
        for (size_t i = 0, n = rng.Length(40); i < n; ++i) entries.push_back(Entry(rng, Narrow(outside)));
        // A lone CR ends no line: the entries on both sides make one.
        std::string list;
        bool loneCarriageReturn = false;
        static const char* const LINE_ENDS[] = {"\r\n", "\n", "\r", "\r\r\n"};
        for (const std::string& entry : entries) {
            const std::string end = rng.Pick(LINE_ENDS);
            loneCarriageReturn = loneCarriageReturn || end == "\r";
            list += entry + end;
        }
        const bool mutated = rng.OneIn(4);
        if (mutated) {
            const std::vector<std::string> tokens = {"..\\", "\\", "\r\n", "\n", ":", "\0", ".", " "};
            robust::Mutate(list, rng, tokens, 1 + static_cast<int>(rng.Below(4)));
        }
        const std::wstring listPath = folder + L"\\Uninstall.lst";
        WriteBytes(listPath, list);

        std::map<std::wstring, std::string> before;
        robust::ListTree(outside, L"", before);
        const bool interfere = rng.OneIn(4);
        std::atomic<bool> stop{false};
        std::thread changer;
        if (interfere) changer = std::thread(ChangeNames, folder, rng.Next(), std::ref(stop));

        bool scheduled = false;
        {
            Stream stream = OpenStream(listPath, L"rb");
            verdict.Expect(stream != nullptr, "the list cannot be opened");
            if (stream) scheduled = RemoveListedFiles(stream.get(), folder + L"\\", folder + L"\\uninstall.exe");
        }
        stop = true;
        if (changer.joinable()) changer.join();
        held.Reset();

        std::map<std::wstring, std::string> after;
        robust::ListTree(outside, L"", after);
        verdict.Expect(after == before, "the walk changed the folder outside the installation");
        verdict.Expect(GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES, "the installation folder went");
        if (!interfere && !mutated && !loneCarriageReturn) {
            // The program's own file is never left for the restart.
            const bool heldListed = !heldName.empty() && heldName != "uninstall.exe" &&
                                    std::find(entries.begin(), entries.end(), heldName) != entries.end();
            if (heldName.empty()) verdict.Expect(!scheduled, "a file left for the restart with none in use");
            if (heldListed) verdict.Expect(scheduled, "the listed file in use was not left for the restart");
            for (const std::string& name : present) {
                if (name == heldName || std::find(entries.begin(), entries.end(), name) == entries.end()) continue;
                const std::wstring path = folder + L"\\" + std::wstring(name.begin(), name.end());
                verdict.Expect(GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES,
                               "listed " + name + " stayed");
            }
        }
        ClearPendingDeletions();
        DeleteTree(base);
        if (rng.OneIn(5)) verdict.Expect(sentinel_.Changes());
    });
}

// A listed file that something makes again as soon as it is gone, behind
// a list long enough that it is mostly back before the next pass: the walk
// ends all the same, as a second removal of the same name is no progress.
TEST_F(RobustInstallationList, AFileMadeAgainAndAgainDoesNotKeepTheWalkGoing) {
    const std::wstring folder = root_ / L"Zelvox";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::string list = "log.txt\r\n";
    for (int i = 0; i < 400; ++i) list += "missing" + std::to_string(i) + ".txt\r\n";
    WriteBytes(folder + L"\\Uninstall.lst", list);
    const std::wstring log = folder + L"\\log.txt";
    const auto present = [&] { return GetFileAttributesW(log.c_str()) != INVALID_FILE_ATTRIBUTES; };
    // The file is made, and counted, under the lock: whoever holds it and
    // sees the file there reads a count that includes that file.
    std::mutex making;
    int made = 0;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            if (present()) continue;
            std::lock_guard<std::mutex> lock(making);
            if (!present() && WriteBytes(log, "log")) ++made;
        }
    });
    // The count once the file is back: every removal so far has been made good.
    const auto madeOnceBack = [&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(making);
                if (present()) return made;
            }
            Sleep(1);
        }
    };
    robust::RunStream("file made again", 1, [&](Rng&, Verdict& verdict) {
        const int before = madeOnceBack();
        {
            Stream stream = OpenStream(folder + L"\\Uninstall.lst", L"rb");
            verdict.Expect(stream != nullptr, "the list cannot be opened");
            if (stream) RemoveListedFiles(stream.get(), folder + L"\\", folder + L"\\uninstall.exe");
        }
        // Each removal in this walk, and no other, was made good: at most
        // one in the first pass and one in the second, which ends the walk.
        const int removals = madeOnceBack() - before;
        verdict.Expect(removals >= 1, "the listed file was never removed");
        verdict.Expect(removals <= 2, "the walk kept removing the same file: " + std::to_string(removals) + " times");
    });
    stop = true;
    writer.join();
}

}  // namespace
