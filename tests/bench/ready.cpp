// Time until a program's window waits for input, measured in one process:
// each program is started, waited for with WaitForInputIdle and timed, then
// ended, RUNS times in turn. The first program is the floor (idle.cpp): it
// waits for input at once, with no window, so its time is what every start
// costs before a program's own work, the same for all. Prints the floor's
// median, then for each other program the median over the rounds of its
// time less the floor's in the same round, or -1 for a program whose window
// was not visible when it went idle (the time would then not be the moment
// people wait for).
//   ready.exe RUNS "FLOOR COMMAND LINE" "COMMAND LINE" ...
//
// The programs are ended with TerminateProcess: closing a window makes Wine
// wait two seconds for a window manager to withdraw it when there is none
// (Xvfb), and how a program ends is no part of the figure.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "timing.h"

namespace {

bool HasVisibleWindow(DWORD process) {
    struct Search {
        DWORD process;
        bool found;
    } search{process, false};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->process && IsWindowVisible(window)) s->found = true;
            return !s->found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Milliseconds from the start of the process until it waits for input, with
// a visible window where one is wanted; negative when it never does.
double TimeReady(const wchar_t* commandLine, bool windowWanted = true) {
    std::vector<wchar_t> line(commandLine, commandLine + lstrlenW(commandLine) + 1);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    const double start = NowMs();
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return -1;
    }
    const bool idle = WaitForInputIdle(info.hProcess, 30000) == 0;
    const double elapsed = NowMs() - start;
    const bool ready = idle && (!windowWanted || HasVisibleWindow(info.dwProcessId));
    TerminateProcess(info.hProcess, 0);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return ready ? elapsed : -1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const int runs = std::max(1, _wtoi(argv[1]));
    const wchar_t* floorCommand = argv[2];
    const int programs = argc - 3;
    std::vector<double> floors;
    std::vector<std::vector<double>> times(programs);
    std::vector<bool> failed(programs, false);
    bool floorFailed = false;
    // One of each first, not counted: the system's caches are warm for all,
    // and the first window of a new Wine session goes idle before it shows.
    TimeReady(floorCommand, false);
    for (int p = 0; p < programs; ++p) TimeReady(argv[3 + p]);
    for (int i = 0; i < runs; ++i) {
        // The floor in every round: a slow spell of the machine then weighs
        // on the floor and the programs of the same round alike.
        const double floor = TimeReady(floorCommand, false);
        if (floor < 0) floorFailed = true;
        floors.push_back(floor);
        for (int p = 0; p < programs; ++p) {
            const double time = TimeReady(argv[3 + p]);
            if (time < 0) failed[p] = true;
            times[p].push_back(time - floor);
        }
    }
    std::printf("%.1f", floorFailed ? -1.0 : Median(floors));
    for (int p = 0; p < programs; ++p) std::printf(" %.1f", floorFailed || failed[p] ? -1.0 : Median(times[p]));
    std::printf("\n");
    return 0;
}
