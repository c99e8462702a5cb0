#pragma once
// The settings file that the archiver's installer carries beside it.
#include <string>

// Copies the settings file that the installer (the path of the one that
// started this run; empty for none) carries beside it into the program's
// folder, unless the user's own folder has one or the program's folder has
// one already; true when it did. An open journal records the new file.
bool CopyInstallerSettingsFile(const std::wstring& installer);
