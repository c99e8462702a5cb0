#pragma once
// Desktop, Start-menu and program-group shortcuts.
#include <windows.h>

#include <string>

#include "setup/options.h"
#include "sys/outcome.h"

// Whether a run makes links in its own user's folders: not as SYSTEM, whose
// own folders nobody sees.
enum class PersonalLinks { Made, None };

// Every link the options ask for made, every other one of ours removed;
// goes on past a link it cannot write and answers the first refusal. The
// user's icon goes into the user's own links; links that every user sees
// carry the program's own (or the user's where it lies in the installation
// folder) and start in no particular folder. The first form makes personal
// links unless the process runs as SYSTEM.
Outcome UpdateShortcuts(const SetupOptions& options, const std::wstring& userIcon);
Outcome UpdateShortcuts(const SetupOptions& options, const std::wstring& userIcon, PersonalLinks personalLinks);
Outcome CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& workingFolder,
                       const std::wstring& description, const std::wstring& iconPath, const std::wstring& arguments);

// Text id as a file or link name: the translated text when it is a plain
// name, else the program's own; empty when neither is.
std::wstring PlainNameText(UINT id);
