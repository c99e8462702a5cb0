// Whether this process was started by the program a file holds: the
// starter still running, begun before this process, and running that very
// file, however the file is spelled.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "sys/filesys.h"
#include "sys/starter.h"

namespace {

// A copy of the holder stand-in, running until it is released, in the place
// of the process that started this one.
class Starter {
public:
    explicit Starter(const std::wstring& program)
        : release_(CreateEventW(nullptr, TRUE, FALSE, L"qexstarter.release")),
          ready_(CreateEventW(nullptr, TRUE, FALSE, L"qexstarter.ready")),
          started_(StartProgram(Quoted(program) + L" qexstarter", L"", program, CREATE_NO_WINDOW)) {
        if (!started_.process) return;
        HANDLE waits[] = {ready_.Get(), started_.process.Get()};
        running_ = WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
    }
    ~Starter() { End(); }
    Starter(const Starter&) = delete;
    Starter& operator=(const Starter&) = delete;

    bool Running() const { return running_; }
    DWORD Id() const { return started_.id; }
    HANDLE Process() const { return started_.process.Get(); }
    // Ends it; the process object stays while its handle is held here.
    void End() {
        if (!started_.process) return;
        SetEvent(release_.Get());
        if (WaitForSingleObject(started_.process.Get(), 20000) != WAIT_OBJECT_0) {
            TerminateProcess(started_.process.Get(), 1);
        }
        running_ = false;
    }

private:
    UniqueHandle release_, ready_;
    StartedProgram started_;
    bool running_ = false;
};

FILETIME Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

}  // namespace

TEST(CheckStartedBy, TheStartersOwnFileHoweverSpelledAndNoOther) {
    ScratchFolder download, elsewhere;
    const std::wstring installer = download / L"zelvox-7.10-setup.exe";
    const std::wstring copy = elsewhere / L"zelvox-7.10-setup.exe";
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\holder.exe").c_str(), installer.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(installer.c_str(), copy.c_str(), FALSE));
    ASSERT_TRUE(WriteBytes(download / L"zelvox.ini", "settings"));
    Starter starter(installer);
    ASSERT_TRUE(starter.Running());
    // The run it starts begins after it.
    Sleep(50);
    const FILETIME ownStart = Now();

    std::wstring upper = installer;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
    const std::wstring shortForm = ShortPathOf(installer);
    const struct {
        const char* name;
        std::wstring program;
        StarterCheck check;
    } cases[] = {
        {"its own path", installer, StarterCheck::Started},
        {"in capitals", upper, StarterCheck::Started},
        {"with steps that lead back", download.Path() + L"\\.\\x\\..\\zelvox-7.10-setup.exe", StarterCheck::Started},
        {"in its short form", shortForm.empty() ? installer : shortForm, StarterCheck::Started},
        {"a copy of it elsewhere", copy, StarterCheck::OtherFile},
        {"a file beside it", download / L"zelvox.ini", StarterCheck::OtherFile},
        {"its folder", download.Path(), StarterCheck::OtherFile},
        {"nothing there", download / L"missing.exe", StarterCheck::OtherFile},
        {"no name", L"", StarterCheck::NotNamed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckStartedBy(c.program, starter.Id(), ownStart), c.check) << Narrow(c.program);
    }
}

// A process id is used again once its process has gone: a process that holds
// the id now and began after this one (this test process began long before
// the stand-in) did not start it, whatever file it runs.
TEST(CheckStartedBy, AStarterThatEndedOrBeganLaterIsNone) {
    ScratchFolder download;
    const std::wstring installer = download / L"zelvox-7.10-setup.exe";
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\holder.exe").c_str(), installer.c_str(), FALSE));
    Starter starter(installer);
    ASSERT_TRUE(starter.Running());
    Sleep(50);

    EXPECT_EQ(CheckStartedBy(installer, starter.Id(), ProcessStartTime(GetCurrentProcess())),
              StarterCheck::StartedLater);
    const FILETIME ownStart = Now();
    ASSERT_EQ(CheckStartedBy(installer, starter.Id(), ownStart), StarterCheck::Started);
    starter.End();
    // Its process object is still there, held by the handle here.
    EXPECT_EQ(CheckStartedBy(installer, starter.Id(), ownStart), StarterCheck::StarterEnded);
    EXPECT_EQ(CheckStartedBy(installer, 0, ownStart), StarterCheck::StarterEnded);
}
