#pragma once
// What the switches decided, for the whole process.
#include <string>

constexpr int INIT_PRESET_CAPACITY = 40;

struct RunModeState {
    int SilentLevel = 0;  // only 1 silences
    bool ExtAll = false;
    bool MsiInstall = false;
    wchar_t InitPreset[INIT_PRESET_CAPACITY] = {};
    std::wstring LogPath;  // empty: no log
    int ExitCode = 0;
};

extern RunModeState RunMode;
