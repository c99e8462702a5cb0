#pragma once
// Application path, the archiver's file classes and the association of each
// extension, with a saved record of its previous owner.
#include <string>

#include "setup/options.h"
#include "sys/outcome.h"

// The archiver's application path, in the view.
RegistryKey AppPathsKey(RegistryView view);
// The archiver's application path, in the native and the 32-bit view; its
// first write refused (the user may not change the machine's settings), the
// rest is not tried. Removing deletes both.
Outcome RegisterAppPath(Act act);
// Each writer goes on past a refused change and answers the first refusal.
Outcome AssociateTypes(const SetupOptions& options);
// One extension of the type taken (its previous owner recorded) or given
// back; taken, it offers the type's New-menu entry where the user wants it.
Outcome AssociateExtension(const AssociationType& type, const std::wstring& extension, bool associate, bool shellExt);
// An extension that is no association type any more goes back to its
// previous owner, where it still points to the archiver.
Outcome ReleaseExtension(const std::wstring& extension);
// The archiver's classes, and ".rev" for its recovery volumes, with a record
// of that extension's previous owner; its first write refused, the rest is
// not tried.
Outcome RegisterFileClasses(const std::wstring& mainIcon, const std::wstring& recoveryIcon);
// ".rev" back to its previous owner, while the archiver's class has it.
Outcome GiveBackRecoveryVolumes();
