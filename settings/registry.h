#pragma once
// Registry access with the product's key composition: relative paths under
// the user and machine roots live below "Software\Zelvox".
#include <windows.h>

#include <string>

void SetRegistryView(bool use32BitView);
std::wstring ComposeKeyPath(HKEY root, const std::wstring& keyPath);

// Null on failure; error receives the creation's result code.
HKEY OpenKeyForWrite(HKEY root, const std::wstring& keyPath, LONG& error);
HKEY OpenKeyForRead(HKEY root, const std::wstring& keyPath);
bool CloseKey(HKEY key);

LONG RegistrySetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                       const std::wstring& text);
LONG RegistrySetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD value);
bool RegistryGetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                       wchar_t* buffer, size_t capacity, const std::wstring& defaultText);
DWORD RegistryGetValueSize(HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
DWORD RegistryGetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD defaultValue);
void RegistryDeleteValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
void RegistryDeleteKey(HKEY root, const std::wstring& keyPath);
void RegistryDeleteTree(HKEY root, const std::wstring& keyPath);
bool RegistryKeyExists(const std::wstring& classKeyPath);
