#pragma once
// The archiver's entry in the list of installed programs.
#include <string>

#include "settings/registry.h"
#include "setup/options.h"
#include "sys/outcome.h"

// "7.10 (64-bit)": the version as the list of installed programs shows it.
std::wstring VersionText();

// The entry in the list of installed programs, written or deleted.
RegistryKey UninstallEntryKey();
Outcome RegisterUninstallEntry(Act act);
