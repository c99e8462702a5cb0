#pragma once
// Desktop, Start-menu and program-group shortcuts.
#include <windows.h>

#include <string>

#include "setup/options.h"
#include "sys/outcome.h"

// Every link the options ask for made, every other one of ours removed;
// goes on past a link it cannot write and answers the first refusal.
Outcome UpdateShortcuts(const SetupOptions& options, const std::wstring& themeIcon);
Outcome CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& workingFolder,
                       const std::wstring& description, const std::wstring& iconPath, const std::wstring& arguments);

// Text id as a file or link name: the translated text when it is a plain
// name, else the program's own; empty when neither is.
std::wstring PlainNameText(UINT id);
