// Stands in for a program that keeps files in use:
//   holder.exe NAME [FILE]
// opens FILE, when given, for reading with no sharing but reading, so that
// it can be neither deleted nor renamed; then sets the event "NAME.ready"
// and waits for the event "NAME.release", at most two minutes. Its own
// program file is in use meanwhile too: a copy of it started under another
// name can be renamed but not deleted, like any running program. With no
// argument, or a switch such as /wait, it ends at once.
#include <windows.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "sys/handles.h"

namespace {

constexpr DWORD LONGEST_HOLD_MS = 120000;

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = CommandLineArguments();
    if (arguments.empty()) return 2;
    const int count = static_cast<int>(arguments.size());
    if (count < 2 || arguments[1][0] == L'/' || arguments[1][0] == L'-') return 0;

    const std::wstring name = arguments[1];
    UniqueHandle file;
    if (count > 2) {
        file.Reset(
            CreateFileW(arguments[2].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) return 3;
    }
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, (name + L".release").c_str()));
    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, (name + L".ready").c_str()));
    if (!release || !ready) return 4;
    SetEvent(ready.Get());
    WaitForSingleObject(release.Get(), LONGEST_HOLD_MS);
    return 0;
}
