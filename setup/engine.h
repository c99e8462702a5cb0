#pragma once
// The setup job as a function of its options: the choices stored, every
// integration written, and the entry in the list of installed programs. The
// setup dialog only collects the options; a silent setup reads the stored
// ones and the preset and creates no window at all.
#include "setup/options.h"

enum class SetupOutcome {
    Done,
    // Windows refused the first change of its settings for all users.
    Refused,
};

// Writes every integration the options ask for; false when the sequence
// stopped for lack of machine-wide rights.
[[nodiscard]] bool ApplyIntegration(const SetupOptions& options);

// The whole setup: the choices, the integration and, unless an installer
// package owns that entry (msi), the uninstall entry.
[[nodiscard]] SetupOutcome IntegrateSetup(const SetupOptions& options, bool msi);

// The options a setup without its dialog takes: the stored choices with the
// preset text on top.
SetupOptions SilentSetupOptions(const wchar_t* preset, bool extAll);
