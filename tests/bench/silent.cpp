// The silent jobs as deployment tools run them, measured in one process: the
// setup with the default options ("uninstall.exe -setup -s") and then the
// removal ("uninstall.exe /S") of a small installation, each timed from the
// program's start to its end. The script that runs this program has laid
// out one installation for each run and one more that warms the caches:
//   ROOT\<run>\Zelvox   uninstall.exe, stand-ins of the archiver's files and
//                       an Uninstall.lst that names them all
// Each removal undoes what its setup wrote, so every setup starts from the
// same registry; its self-removal script is waited for before the next run.
//   silent.exe RUNS ROOT
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "timing.h"

namespace {

// The entry in the list of installed programs: setup writes it, the removal
// deletes it, so it tells whether each did its work.
bool HasUninstallEntry() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelvox archiver",
                      0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const int runs = std::max(1, _wtoi(argv[1]));
    const std::wstring root = argv[2];

    std::vector<double> setup, removal;
    bool complete = true;
    for (int run = 0; run <= runs; ++run) {
        const std::wstring folder = root + L"\\" + std::to_wstring(run) + L"\\Zelvox";
        const double setupTime = TimeRun(L"\"" + folder + L"\\uninstall.exe\" -setup -s", folder);
        if (!HasUninstallEntry()) {
            std::fwprintf(stderr, L"silent: the setup in %ls wrote no uninstall entry\n", folder.c_str());
            complete = false;
        }
        const double removalTime = Uninstall(folder, complete);
        if (HasUninstallEntry()) {
            std::fwprintf(stderr, L"silent: the removal in %ls left its uninstall entry\n", folder.c_str());
            complete = false;
        }
        if (run == 0) continue;
        setup.push_back(setupTime);
        removal.push_back(removalTime);
    }
    std::printf("%.1f %.1f %s\n", Median(setup), Median(removal), complete ? "complete" : "incomplete");
    return complete ? 0 : 1;
}
