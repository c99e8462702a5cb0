#pragma once
// What the association writers touch, read back and cleared directly: the
// extensions' class keys with their New-menu entries, the saved states, the
// archiver's classes, the application path and the template files.
#include <windows.h>

#include <string>

#include "regstate.h"
#include "res/product.h"
#include "settings/store.h"
#include "setup/options.h"
#include "support.h"

namespace assoc {

// A file in the running program's folder, found without the code under test.
inline std::wstring BesideProgram(const std::wstring& name) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.rfind(L'\\') + 1) + name;
}

inline std::wstring SavedStateKey(const std::wstring& extension) {
    return std::wstring(PRODUCT_KEY) + L"\\Setup\\" + extension;
}

// The table's first type whose extensions offer the New-menu entry: the
// archiver's own (the main type), ZIP's, or none.
inline const AssociationType& TypeOffering(bool mainType, bool zipType) {
    const NewMenuTemplate wanted = mainType  ? NewMenuTemplate::Archiver
                                   : zipType ? NewMenuTemplate::Zip
                                             : NewMenuTemplate::None;
    for (const AssociationType& type : ASSOCIATION_TYPES) {
        if (type.newMenu == wanted && type.offered == Offered::Always) return type;
    }
    return ASSOCIATION_TYPES[0];
}

// The classes of other programs that the tests hand extensions to, as
// classes of the machine.
const wchar_t* const FOREIGN_CLASSES[] = {L"Contoso.Archive", L"Contoso.Cabinet", L"Contoso.Q",
                                          L"Contoso.Zip",     L"Contoso.Ace",     L"exefile.old",
                                          L"OtherApp.zip",    L"OtherApp.tgz",    L"Other.Class"};

inline void ClearAll() {
    for (const AssociationType& type : ASSOCIATION_TYPES) {
        ForEachExtension(type, [](const std::wstring& extension) { reg::Erase(HKEY_CLASSES_ROOT, extension); });
    }
    for (const wchar_t* key : {L".ace", L".rev", CLASS_MAIN, CLASS_ZIP, CLASS_REV}) {
        reg::Erase(HKEY_CLASSES_ROOT, key);
    }
    reg::Erase(HKEY_CURRENT_USER, PRODUCT_KEY);
    reg::Erase(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
    reg::Erase(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1);
    reg::Erase(HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, KEY_WOW64_32KEY);
    DeleteFileW(BesideProgram(L"qexnew.dat").c_str());
    DeleteFileW(BesideProgram(L"zipnew.dat").c_str());
}

// The foreign classes, there while the object lives.
class ForeignClasses {
public:
    ForeignClasses() {
        for (const wchar_t* name : FOREIGN_CLASSES)
            reg::WriteString(HKEY_CLASSES_ROOT, name, L"", L"another program's type");
    }
    ~ForeignClasses() {
        for (const wchar_t* name : FOREIGN_CLASSES) reg::Erase(HKEY_CLASSES_ROOT, name);
    }
    ForeignClasses(const ForeignClasses&) = delete;
    ForeignClasses& operator=(const ForeignClasses&) = delete;
};

// A "Zelvox.ini" beside the program while the object lives: the settings
// store searches for it afresh on its next operation, and again after it.
class SettingsFileBesideProgram {
public:
    explicit SettingsFileBesideProgram(const std::string& content) {
        written_ = WriteBytes(Path(), content);
        ResetSettingsStoreForTesting();
    }
    ~SettingsFileBesideProgram() {
        DeleteFileW(Path().c_str());
        ResetSettingsStoreForTesting();
    }
    SettingsFileBesideProgram(const SettingsFileBesideProgram&) = delete;
    SettingsFileBesideProgram& operator=(const SettingsFileBesideProgram&) = delete;
    bool Ok() const { return written_; }

private:
    static std::wstring Path() { return BesideProgram(L"Zelvox.ini"); }
    bool written_ = false;
};

inline std::string Optional(const char* name, const std::optional<std::wstring>& value) {
    return std::string(" ") + name + (value ? "=" + Narrow(*value) : " none");
}

// The values of the extension's New-menu entry.
inline std::string DescribeNewMenu(const std::wstring& extension) {
    const std::wstring newMenu = extension + L"\\ShellNew";
    return Optional("FileName", reg::ReadString(HKEY_CLASSES_ROOT, newMenu, L"FileName")) +
           Optional("NullFile", reg::ReadString(HKEY_CLASSES_ROOT, newMenu, L"NullFile"));
}

// The extension's class key and its New-menu entry in one line.
inline std::string DescribeExtension(const std::wstring& extension) {
    if (!reg::Exists(HKEY_CLASSES_ROOT, extension)) return "no key";
    return "class=" + Narrow(reg::ReadString(HKEY_CLASSES_ROOT, extension, L"").value_or(L"")) +
           DescribeNewMenu(extension);
}

// The record of the previous owner in one line: the user's, or the machine's.
inline std::string DescribeSaved(const std::wstring& extension, HKEY root = HKEY_CURRENT_USER) {
    const std::wstring key = SavedStateKey(extension);
    const std::optional<DWORD> exist = reg::ReadDword(root, key, L"Exist");
    return "Exist=" + (exist ? std::to_string(*exist) : std::string("none")) +
           Optional("Type", reg::ReadString(root, key, L"Type")) +
           Optional("ShellNew", reg::ReadString(root, key, L"ShellNew"));
}

// A record of the previous owner, as setup writes it, in one place.
inline bool WriteSaved(HKEY root, const std::wstring& extension, const std::wstring& type, DWORD exist = 1) {
    return reg::WriteDword(root, SavedStateKey(extension), L"Exist", exist) &&
           reg::WriteString(root, SavedStateKey(extension), L"Type", type);
}

}  // namespace assoc
