// Stands in for the running archiver, a program with a window:
//   archiver.exe NAME closes|refuses [MODULE]
// loads MODULE when given, as the shell loads a shell extension (it can
// then be renamed but not deleted), shows a top-level window titled NAME,
// sets the event "NAME.ready" and
// runs until its window is closed; "refuses" ignores WM_CLOSE, as a program
// that asks about unsaved work and gets no answer. It ends by itself after
// two minutes either way. Its own program file is in use meanwhile.
#include <windows.h>

#include <string>
#include <vector>

#include "arguments.h"
#include "sys/handles.h"

namespace {

constexpr UINT LONGEST_RUN_MS = 120000;
constexpr UINT_PTR LIFETIME_TIMER = 1;

bool refuses = false;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            if (refuses) return 0;
            DestroyWindow(window);
            return 0;
        case WM_TIMER: DestroyWindow(window); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = CommandLineArguments();
    if (arguments.empty()) return 2;
    const int count = static_cast<int>(arguments.size());
    if (count < 3) return 2;
    const std::wstring name = arguments[1];
    refuses = arguments[2] == L"refuses";
    // Mapped as an image without running any of its code.
    const UniqueModule module(count > 3 ? LoadLibraryExW(arguments[3].c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES)
                                        : nullptr);
    if (count > 3 && !module) return 5;

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QexArchiverStandIn";
    if (!RegisterClassW(&windowClass)) return 3;
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, name.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                  200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) return 3;
    SetTimer(window, LIFETIME_TIMER, LONGEST_RUN_MS, nullptr);

    UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, (name + L".ready").c_str()));
    if (!ready) return 4;
    SetEvent(ready.Get());
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
