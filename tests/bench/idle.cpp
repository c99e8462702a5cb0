// The floor of "dialog ready": a static GUI program under the program's
// manifest that waits for a message at once, with no window. Its time is
// what every row pays before a program does anything of its own: Wine's
// process creation and loader, the start of user32, and the starter's
// wait for the first idle moment (tests/bench/ready.cpp).
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
