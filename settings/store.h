#pragma once
// The settings store: every setting and every registry integration goes
// through it, to the registry or, when a Zelvox.ini is found, to that file.
#include <windows.h>

#include <string>

// The root of the store's own "Global" values, which exist only in the file.
constexpr HKEY ROOT_NONE = nullptr;

LONG SetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text);
LONG SetString(const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text);
LONG SetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD value);
LONG SetDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD value);
bool GetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, wchar_t* buffer,
               const std::wstring& defaultText, size_t capacity);
bool GetStringValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text,
                    const std::wstring& defaultText);
bool GetStringValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text,
                    const std::wstring& defaultText);
DWORD GetDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD defaultValue);
void DeleteValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
void DeleteValue(const std::wstring& keyPath, const std::wstring& valueName);
void DeleteKey(HKEY root, const std::wstring& keyPath);
void DeleteKeyTree(HKEY root, const std::wstring& keyPath);
bool ClassKeyExists(const std::wstring& classKeyPath);
bool IsIntegrationEnabled();
bool SaveSettingsFile();

// Searches for and reads the ini file now unless that was done already, so
// that a run which touches no setting still writes the file back at exit.
void LoadSettingsFile();
// From now on the ini file is never written back, neither by
// SaveSettingsFile nor at exit: the removal is deleting the installation.
void SuppressSettingsFileSave();
// Tests only: forgets everything, so that the next operation searches for
// the ini file again. The program never calls it.
void ResetSettingsStoreForTesting();
