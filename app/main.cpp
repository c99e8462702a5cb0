#include "app/entry.h"

#include <cstdlib>

// An exception that nobody catches ends the program as the runtime's own
// handler would, without first writing its demangled type to a console that
// a GUI program does not have. Defining the handler here keeps the runtime's
// version, and the demangler it needs (some 45 KB), out of the program.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return RunProgram(instance); }
