#pragma once
// Registry access: every operation acts on the key it is given, in the key's
// view, and every change is logged.
#include <windows.h>

#include <string>
#include <vector>

#include "sys/handles.h"
#include "sys/outcome.h"
#include "sys/regnames.h"

// A registry key by its full path from its root, in one view. It is the
// registry's alone: the settings file never takes one.
struct RegistryKey {
    HKEY root = nullptr;
    std::wstring path;
    RegistryView view = RegistryView::Native;
};
// The product's key "Software\Zelvox" in the user's or the machine's root,
// or a key below it.
RegistryKey ProductKey(HKEY root, const std::wstring& subkey = L"");
// The key's subkey of that name (or path), in the same root and view.
RegistryKey SubkeyOf(const RegistryKey& key, const std::wstring& name);

// Invalid on failure.
[[nodiscard]] RegKey OpenKeyForRead(const RegistryKey& key);

// Every change is in the run's log, and in the open journal of changes.
// While a journal is open (a setup), every machine key a write makes outside
// the product's own keys is noted in the machine's record, so that the
// removal can take it again once it is empty; a repair adds to the notes.
Outcome RegistrySetString(const RegistryKey& key, const std::wstring& valueName, const std::wstring& text);
Outcome RegistrySetDword(const RegistryKey& key, const std::wstring& valueName, DWORD value);
// A value as text in the caller's buffer; the default text when it cannot
// be read or does not fit with its terminator.
bool RegistryGetString(const RegistryKey& key, const std::wstring& valueName, wchar_t* buffer, size_t capacity,
                       const std::wstring& defaultText);
// A string value (REG_SZ or REG_EXPAND_SZ, unexpanded) whole; false, with
// the text unchanged, when there is none.
bool RegistryGetStringValue(const RegistryKey& key, const std::wstring& valueName, std::wstring& text);
DWORD RegistryGetValueSize(const RegistryKey& key, const std::wstring& valueName);
DWORD RegistryGetDword(const RegistryKey& key, const std::wstring& valueName, DWORD defaultValue);
Outcome RegistryDeleteValue(const RegistryKey& key, const std::wstring& valueName);
Outcome RegistryDeleteKey(const RegistryKey& key);
Outcome RegistryDeleteTree(const RegistryKey& key);
bool RegistryKeyExists(const RegistryKey& key);

// Deletes a key that holds no value and no key; one that holds anything, or
// is a registry link, stays.
Outcome RegistryDeleteEmptyKey(const RegistryKey& key);

// Every machine key that a setup made, as the machine's record notes it, the
// deepest first, so that a key comes after those below it.
std::vector<RegistryKey> ReadMadeKeys();

// One value as it is stored: its name, type and bytes.
struct RegistryValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
// Every value of the key as it is stored; false, with none, when the key
// cannot be opened or read.
bool RegistryReadValues(const RegistryKey& key, std::vector<RegistryValue>& values);
// The value written with its own type and bytes.
Outcome RegistrySetValue(const RegistryKey& key, const RegistryValue& value);
