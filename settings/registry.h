#pragma once
// Registry access with the product's key composition: relative paths under
// the user and machine roots live below "Software\Zelvox". Every operation
// acts in the view it is given, the process's own unless told otherwise.
#include <windows.h>

#include <string>
#include <vector>

#include "sys/handles.h"
#include "sys/outcome.h"
#include "sys/regnames.h"

// A key path that begins with a backslash names its key from the root
// itself, not from the product's key; the settings file never takes one.
bool IsAbsoluteKeyPath(const std::wstring& keyPath);
std::wstring ComposeKeyPath(HKEY root, const std::wstring& keyPath);

// Invalid on failure.
[[nodiscard]] RegKey OpenKeyForRead(HKEY root, const std::wstring& keyPath, RegistryView view = RegistryView::Native);

// Every change is in the run's log, and in the open journal of changes.
// While a journal is open (a setup), every machine key a write makes outside
// the product's own keys is noted in the machine's record, so that the
// removal can take it again once it is empty; a repair adds to the notes.
Outcome RegistrySetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                       const std::wstring& text, RegistryView view = RegistryView::Native);
Outcome RegistrySetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD value,
                      RegistryView view = RegistryView::Native);
// A value as text in the caller's buffer; the default text when it cannot
// be read or does not fit with its terminator.
bool RegistryGetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, wchar_t* buffer,
                       size_t capacity, const std::wstring& defaultText, RegistryView view = RegistryView::Native);
// A string value (REG_SZ or REG_EXPAND_SZ, unexpanded) whole; false, with
// the text unchanged, when there is none.
bool RegistryGetText(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text,
                     RegistryView view = RegistryView::Native);
DWORD RegistryGetValueSize(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                           RegistryView view = RegistryView::Native);
DWORD RegistryGetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD defaultValue,
                       RegistryView view = RegistryView::Native);
Outcome RegistryDeleteValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                         RegistryView view = RegistryView::Native);
Outcome RegistryDeleteKey(HKEY root, const std::wstring& keyPath, RegistryView view = RegistryView::Native);
Outcome RegistryDeleteTree(HKEY root, const std::wstring& keyPath, RegistryView view = RegistryView::Native);
bool RegistryKeyExists(const std::wstring& classKeyPath, RegistryView view = RegistryView::Native);

// Deletes a key that holds no value and no key; one that holds anything, or
// is a registry link, stays.
Outcome RegistryDeleteEmptyKey(HKEY root, const std::wstring& keyPath, RegistryView view = RegistryView::Native);

// A machine key that a setup made, as the machine's record notes it; the
// path is from the root.
struct MadeKey {
    std::wstring path;
    RegistryView view;
};
// Every key the record notes, the deepest first, so that a key comes after
// those below it.
std::vector<MadeKey> ReadMadeKeys();

// One value as it is stored: its name, type and bytes.
struct RegistryValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
// Every value of the key as it is stored; false, with none, when the key
// cannot be opened or read.
bool RegistryReadValues(HKEY root, const std::wstring& keyPath, std::vector<RegistryValue>& values,
                        RegistryView view = RegistryView::Native);
// The value written with its own type and bytes.
Outcome RegistrySetValue(HKEY root, const std::wstring& keyPath, const RegistryValue& value,
                         RegistryView view = RegistryView::Native);
