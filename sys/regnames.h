#pragma once
// The registry as every layer names it: the views, the roots and keys as
// the run's log writes them, the registry's limits, and the one deletion of
// a key with everything below it.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "sys/outcome.h"

// Which registry a 64-bit process reaches: its own, or the 32-bit programs'
// view of the machine's keys (Wow6432Node).
enum class RegistryView { Native, Wow32 };

inline REGSAM ViewFlag(RegistryView view) { return view == RegistryView::Wow32 ? KEY_WOW64_32KEY : 0; }

// The registry's own limit on a key name, plus the terminator.
constexpr DWORD KEY_NAME_CAPACITY = 256;
// The registry's limit on a value name, plus the terminator.
constexpr DWORD VALUE_NAME_CAPACITY = 16384;
// Longest key path a walk through a tree works on, without the terminator.
constexpr size_t TREE_PATH_LIMIT = 511;

// "HKLM\path", with " [32-bit view]" for a key of that view.
std::wstring KeyText(HKEY root, const std::wstring& path, REGSAM view);

// Whether the key, where it can be opened, has a key below it.
bool KeyHasSubkeys(HKEY root, const std::wstring& path, REGSAM view);

// What the deletion of a key's tree did: the keys deleted, in the order they
// went, and those that stayed, with the error. A key that stays only for
// what stays below it (a refused or skipped key) is no refusal of its own:
// the outcome fails only on one that stayed empty.
struct TreeDeletion {
    std::vector<std::wstring> deleted;
    std::vector<std::pair<std::wstring, LONG>> refused;
    Outcome outcome = Outcome::NothingToDo();
};
// A key below a path too long for the walk is left, and so is every key
// above it: a cut path would name another key, whose tree would go.
TreeDeletion DeleteKeyTreeAt(HKEY root, const std::wstring& path, REGSAM view);
