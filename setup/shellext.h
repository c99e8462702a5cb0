#pragma once
// Registration of the two shell-extension modules, the application's
// capabilities, and their removal.
#include <string>

#include "setup/options.h"

void RegisterShellExtensions(bool remove, const SetupOptions& options);
void RegisterShellExtensionModule(const SetupOptions& options, const std::wstring& moduleFile,
                                  const std::wstring& classId, const std::wstring& handlerName, bool is32Bit);
