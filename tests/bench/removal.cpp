// The removal of an installation against "cmd /c rd /s /q" of the same
// tree, and against a bare pass over its list (floor.exe), measured in one
// process. The script that runs this program has laid out, for each run,
// four copies of one installation below ROOT:
//   ROOT\<run>\files\Zelvox    Uninstall.lst names the files before their folders
//   ROOT\<run>\folders\Zelvox  Uninstall.lst names the folders first
//   ROOT\<run>\rd\Zelvox       the same tree, for rd
//   ROOT\<run>\floor\Zelvox    the list of files, with floor.exe beside it
// Each holds uninstall.exe; "uninstall.exe /S" is timed from its start to
// its end, then its self-removal script is waited for before the next run.
//   removal.exe RUNS ROOT
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "timing.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const int runs = _wtoi(argv[1]);
    const std::wstring root = argv[2];
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";

    std::vector<double> filesFirst, foldersFirst, rd, barePass;
    bool complete = true;
    for (int run = 0; run < runs; ++run) {
        const std::wstring base = root + L"\\" + std::to_wstring(run);
        filesFirst.push_back(Uninstall(base + L"\\files\\Zelvox", complete));
        foldersFirst.push_back(Uninstall(base + L"\\folders\\Zelvox", complete));
        rd.push_back(TimeRun(L"\"" + cmd + L"\" /c rd /s /q \"" + base + L"\\rd\\Zelvox\""));
        complete = Gone(base + L"\\rd\\Zelvox") && complete;
        const std::wstring bare = base + L"\\floor\\Zelvox";
        barePass.push_back(TimeRun(L"\"" + bare + L"\\floor.exe\"", bare));
        complete = Gone(bare + L"\\d000") && complete;
    }
    std::printf("%.1f %.1f %.1f %.1f %s\n", Median(filesFirst), Median(foldersFirst), Median(rd), Median(barePass),
                complete ? "complete" : "incomplete");
    return complete ? 0 : 1;
}
