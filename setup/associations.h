#pragma once
// Application path, the archiver's file classes and the association of each
// extension, with a saved record of its previous owner.
#include <string>

#include "setup/options.h"

bool RegisterAppPath();
void AssociateTypes(const SetupOptions& options);
void AssociateExtension(const std::wstring& extension, bool associate, bool shellExt, bool mainType, bool zipType);
bool RegisterFileClasses(const std::wstring& mainIcon, const std::wstring& recoveryIcon);
