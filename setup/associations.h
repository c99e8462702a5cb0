#pragma once
// Application path, the archiver's file classes and the association of each
// extension, with a saved record of its previous owner.
#include <string>

#include "setup/options.h"

// The archiver's application path, in the native and the 32-bit view; false
// when the user may not change the machine's settings. Removing deletes both.
[[nodiscard]] bool RegisterAppPath(Act act);
void AssociateTypes(const SetupOptions& options);
void AssociateExtension(const std::wstring& extension, bool associate, bool shellExt, bool mainType, bool zipType);
// An extension that is no association type any more goes back to its
// previous owner, where it still points to the archiver.
void ReleaseExtension(const std::wstring& extension);
// The archiver's classes, and ".rev" for its recovery volumes, with a record
// of that extension's previous owner.
bool RegisterFileClasses(const std::wstring& mainIcon, const std::wstring& recoveryIcon);
// ".rev" back to its previous owner, while the archiver's class has it.
void GiveBackRecoveryVolumes();
