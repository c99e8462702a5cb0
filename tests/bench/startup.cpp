// Start-up of programs measured in one process: each is started and waited
// for in turn, RUNS times, and the median of each is printed.
//   startup.exe RUNS "COMMAND LINE" ...
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "timing.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const int runs = std::max(1, _wtoi(argv[1]));
    const int programs = argc - 2;
    std::vector<std::vector<double>> times(programs);
    // One of each first, not counted: the system's caches are warm for all.
    for (int p = 0; p < programs; ++p) TimeRun(argv[2 + p]);
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < programs; ++p) times[p].push_back(TimeRun(argv[2 + p]));
    }
    for (int p = 0; p < programs; ++p) std::printf("%s%.1f", p == 0 ? "" : " ", Median(times[p]));
    std::printf("\n");
    return 0;
}
