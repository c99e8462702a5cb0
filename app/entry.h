#pragma once
#include <windows.h>

// The whole run of the program: start-up, the job the switches ask for,
// and the exit code.
int RunProgram(HINSTANCE instance);
