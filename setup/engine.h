#pragma once
// The setup job as a function of its options: the choices stored, every
// integration written, and the entry in the list of installed programs. The
// setup dialog only collects the options; a silent setup reads the stored
// ones and the preset and creates no window at all.
#include <string>

#include "setup/options.h"
#include "sys/outcome.h"

// What a setup came to and, when refused, where: the step, and what the
// system refused there (a key and value, a file or a folder; empty when
// the layer that was refused named nothing).
struct [[nodiscard]] SetupResult {
    Outcome outcome = Outcome::NothingToDo();
    std::wstring step;
    std::wstring subject;
};

// Writes every integration the options ask for, step by step; the first
// step refused ends the sequence, and its refusal is the answer.
Outcome ApplyIntegration(const SetupOptions& options);

// The whole setup: the choices, the integration and, unless an installer
// package owns that entry (msi), the uninstall entry; then the Windows 11
// package, installed or removed as the options say. All or nothing: every
// change is recorded in a journal as it is made, registry values, files and
// the settings store alike, and a setup refused part-way puts back
// everything it changed, the last change first, before it answers with the
// refusal; the package, which cannot be put back, is not touched then.
// Within a journal that the caller keeps open, what the setup changed is
// recorded there too.
SetupResult IntegrateSetup(const SetupOptions& options, bool msi);

// A refused setup's step, subject and the system's text for its error, on
// several lines: what the log and the message say.
std::wstring RefusalText(const SetupResult& result);

// The options a setup without its dialog takes: the stored choices with the
// preset text on top.
SetupOptions SilentSetupOptions(const wchar_t* preset, bool extAll);
