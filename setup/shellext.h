#pragma once
// Registration of the two shell-extension modules, the application's
// capabilities, and their removal.
#include <string>

#include "setup/options.h"
#include "sys/outcome.h"

// Writing, the options say what stays and what goes; removing, the options
// are empty and the machine's product key goes too.
Outcome RegisterShellExtensions(Act act, const SetupOptions& options);
Outcome RegisterShellExtensionModule(const SetupOptions& options, const std::wstring& moduleFile,
                                     const std::wstring& classId, const std::wstring& handlerName, bool is32Bit);

// Whether a file name is that of one of the shell-extension modules.
bool IsShellExtensionModule(const std::wstring& fileName);
