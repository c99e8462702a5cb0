#pragma once
// Files a setup writes and removes, kept like registry values: each change
// is recorded in the open journal with what it replaces, made through the
// folder held open by its handle (a link put on the way leads nowhere),
// and logged.
#include <windows.h>

#include <cstddef>
#include <string>

#include "sys/heldfolder.h"
#include "sys/outcome.h"

// What a removal came to: an entry that stays, refused or kept, is the
// system's refusal of access.
Outcome OfRemoval(RemoveOutcome removed);

// What becomes of a file of the name that is there already.
enum class Existing {
    Replaced,  // the new content takes its place once whole
    Kept,      // it stays, and the write is refused
};

// Writes a file of the folder: the content goes to a new file beside it,
// which takes the name only once it is whole, so that a failed write leaves
// what stood there as it was. A link there goes as the link, what it leads
// to untouched; a read-only file goes too (a caller for whom one is not to
// be rewritten checks first); a folder stays, and the write is refused.
Outcome WriteFileIn(const HeldFolder& folder, const std::wstring& name, const void* bytes, size_t size,
                    Existing existing);
// Removes a file of the folder, or a link there as the link.
Outcome RemoveFileIn(const HeldFolder& folder, const std::wstring& name);

// Makes a folder where none is.
Outcome MakeFolder(const std::wstring& path);
// Deletes a folder with everything in it; a link inside goes as the link.
Outcome RemoveFolderTree(const std::wstring& path);
