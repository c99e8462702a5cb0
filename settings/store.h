#pragma once
// The settings store: every setting and every registry integration goes
// through it, to the registry or, when a Zelvox.ini is found, to that file.
#include <windows.h>

#include <string>

#include "settings/registry.h"

// The root of the store's own "Global" values, which exist only in the file.
constexpr HKEY ROOT_NONE = nullptr;

// Changes return what they came to: one the settings file takes is made,
// one withheld from the registry (integration off) is nothing to do.

// A setting of the product, by its root (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE
// or ROOT_NONE) and its path below the product's key: an entry of the
// settings file while one is in use, else a value in the registry. Without a
// root, the user's.
Outcome SetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text);
Outcome SetString(const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text);
Outcome SetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD value);
Outcome SetDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD value);
bool GetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, wchar_t* buffer, size_t capacity,
               const std::wstring& defaultText);
bool GetStringValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text,
                    const std::wstring& defaultText);
bool GetStringValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text,
                    const std::wstring& defaultText);
DWORD GetDword(const std::wstring& keyPath, const std::wstring& valueName, DWORD defaultValue);
Outcome DeleteValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
Outcome DeleteValue(const std::wstring& keyPath, const std::wstring& valueName);
Outcome DeleteKey(HKEY root, const std::wstring& keyPath);
Outcome DeleteKeyTree(HKEY root, const std::wstring& keyPath);

// A registry key by its full path: the registry's alone, never the settings
// file's, and withheld with the registry.
Outcome SetString(const RegistryKey& key, const std::wstring& valueName, const std::wstring& text);
Outcome SetDword(const RegistryKey& key, const std::wstring& valueName, DWORD value);
bool GetString(const RegistryKey& key, const std::wstring& valueName, wchar_t* buffer, size_t capacity,
               const std::wstring& defaultText);
bool GetStringValue(const RegistryKey& key, const std::wstring& valueName, std::wstring& text,
                    const std::wstring& defaultText);
Outcome DeleteValue(const RegistryKey& key, const std::wstring& valueName);
Outcome DeleteKey(const RegistryKey& key);
Outcome DeleteKeyTree(const RegistryKey& key);
// A key that holds nothing.
Outcome DeleteEmptyKey(const RegistryKey& key);
// Where the registry is withheld there is none.
bool KeyExists(const RegistryKey& key);
bool IsIntegrationEnabled();
// Setup's record, in the machine's keys that only administrators may
// change, that it wrote the integration into the registry; withheld, and
// nothing to do, when the settings file withholds the registry.
Outcome RecordIntegration();
// What setup wrote is undone whatever a settings file found later says:
// where the machine's record shows that setup wrote the integration, the
// registry is no longer withheld for the rest of the run. Without the
// record (an earlier version's setup, or one that the installer's settings
// file kept from the registry) the file decides, as before.
void FollowIntegrationRecord();

// The product's folder under the user's application data; true when it exists.
bool GetDefaultAppDataFolder(std::wstring& path);
// Where the product keeps per-user data files: the folder the "AppData"
// setting names when it exists, else the default one when that exists,
// else the program's own; always some folder.
std::wstring GetAppDataFolder();
bool SaveSettingsFile();

// Searches for and reads the ini file now unless that was done already, so
// that a run which touches no setting still writes the file back at its end.
void LoadSettingsFile();
// Searches for the ini file again, as at the start of the run: for a file
// that has come or gone since. What the store holds unsaved is dropped; an
// open journal keeps it, to be put back with the rest.
void ReloadSettingsFile();
// The removal's last word on the ini file, once the product's settings are
// deleted from it; the file is never written again afterwards. A file inside
// the installation folder is left to the deletion of the folder's files. A
// file elsewhere, such as in the user's application data, is written back
// now without the product's settings, or deleted when nothing but the
// store's own "Global" values is left in it; a file that says it is not to
// be saved stays as it is.
void CloseSettingsFileForRemoval(const std::wstring& installFolder);
// Tests only: forgets everything, so that the next operation searches for
// the ini file again. The program never calls it.
void ResetSettingsStoreForTesting();
