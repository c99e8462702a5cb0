#pragma once
// The shell-extension package of newer Windows, installed and removed
// through its installer program.
#include "setup/options.h"

// How a run of the package installer went.
enum class PackageOutcome {
    Skipped,     // no package, no installer, or the registry is withheld
    Succeeded,   // it ended within the time with exit code 0
    Failed,      // it ended with another exit code
    NotStarted,  // the system could not start it
    TimedOut,    // it had not ended when the wait ran out; it is left to end
};

// Installs or removes the package and waits for its installer, hidden in a
// silent run. The stored state of the package ("Setup\NewContextMenu")
// changes only when the installer succeeded.
[[nodiscard]] PackageOutcome RunShellExtensionPackage(bool install, bool extAll);

// The package as the options want it on Windows 11: installed with the
// shell extension, removed without it. What the installer does is its own
// to undo, so a setup runs this only once every other change has been
// made; the removal runs it with empty options.
[[nodiscard]] PackageOutcome SettleShellExtensionPackage(const SetupOptions& options);
