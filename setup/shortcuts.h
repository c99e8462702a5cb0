#pragma once
// Desktop, Start-menu and program-group shortcuts.
#include <string>

#include "setup/options.h"

void UpdateShortcuts(const SetupOptions& options, const std::wstring& themeIcon);
bool CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& workingFolder,
                    const std::wstring& description, const std::wstring& iconPath, const std::wstring& arguments);
