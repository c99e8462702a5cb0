#pragma once
// The New-menu entries of the archiver's own type and of ZIP, and the
// template files they name.
#include <windows.h>

#include <cstddef>
#include <string>

#include "setup/options.h"
#include "sys/outcome.h"

// The bytes of "qexnew.dat" and "zipnew.dat": an empty archive of each type.
constexpr size_t QEX_TEMPLATE_SIZE = 24;
constexpr size_t ZIP_TEMPLATE_SIZE = 22;
extern const unsigned char QEX_TEMPLATE[QEX_TEMPLATE_SIZE];
extern const unsigned char ZIP_TEMPLATE[ZIP_TEMPLATE_SIZE];

// "qexnew.dat" or "zipnew.dat", in the installation folder.
const wchar_t* TemplateFileName(bool mainType);
// True when the file holds exactly the template that setup writes: a file
// that the user or another program put under its name is not setup's own.
bool HoldsOwnTemplate(const std::wstring& path, bool mainType);

// Whether the context-menu items dialog's "New" entries ("Setup\MenuItems",
// "NewQEX" and "NewZIP") are on where the user has not chosen.
constexpr DWORD NEW_MENU_ITEM_DEFAULT = 1;

bool WantsTemplate(bool mainType, bool zipType, bool shellExt);
// The template file and the entry that names it, in the machine's classes.
// A file that cannot be written gets no entry, and the log says so: the
// association stands without it.
Outcome InstallTemplate(const std::wstring& extension, bool mainType);
// Every value of the extension's New-menu key in the machine's classes,
// copied below the record's key; none where it has no such key.
Outcome SaveNewMenu(const std::wstring& extension, const RegistryKey& record);
// The previous owner's New-menu entry in the root's classes, from the record
// the extension is given back from: whole where the record holds a copy.
Outcome RestoreShellNew(ClassRoot root, const std::wstring& extension, const SavedOwner& owner);
