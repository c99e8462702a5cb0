#include "res/product.h"
#include "settings/registry.h"

#include <algorithm>

#include "sys/handles.h"
#include "sys/strings.h"

namespace {

// Longest key path the tree deletion works on, without the terminator.
constexpr size_t TREE_PATH_LIMIT = 511;
// The registry's own limit on a key name, plus the terminator.
constexpr DWORD KEY_NAME_CAPACITY = 256;

REGSAM registryView = 0;

bool IsProductRoot(HKEY root) { return root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE; }

// One recursive step of a tree deletion; counts the keys it deleted.
void DeleteTreeStep(HKEY root, const std::wstring& path, unsigned& deleted) {
    if (path.empty()) return;
    RegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[KEY_NAME_CAPACITY];
        DWORD length = KEY_NAME_CAPACITY;
        FILETIME lastWrite;
        if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, &lastWrite) != ERROR_SUCCESS) {
            break;
        }
        // A cut path would name another key, whose whole tree would go: such
        // a child is left, and so is its parent.
        const std::wstring child = path + L"\\" + std::wstring(name, length);
        if (child.size() <= TREE_PATH_LIMIT) DeleteTreeStep(root, child, deleted);
    }
    key.Reset();
    if (RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS) ++deleted;
}

}  // namespace

void SetRegistryView(bool use32BitView) { registryView = use32BitView ? KEY_WOW64_32KEY : 0; }

std::wstring ComposeKeyPath(HKEY root, const std::wstring& keyPath) {
    if (!IsProductRoot(root)) return keyPath;
    if (!keyPath.empty() && keyPath[0] == L'\\') return keyPath.substr(1);
    if (keyPath.empty()) return PRODUCT_KEY;
    return std::wstring(PRODUCT_KEY) + L"\\" + keyPath;
}

HKEY OpenKeyForWrite(HKEY root, const std::wstring& keyPath, LONG& error) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    error = RegCreateKeyExW(root, ComposeKeyPath(root, keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE | registryView, nullptr, &key, &disposition);
    return error == ERROR_SUCCESS ? key : nullptr;
}

HKEY OpenKeyForRead(HKEY root, const std::wstring& keyPath) {
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(root, ComposeKeyPath(root, keyPath).c_str(), 0,
                                      KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | registryView, &key);
    return result == ERROR_SUCCESS ? key : nullptr;
}

bool CloseKey(HKEY key) { return key != nullptr && RegCloseKey(key) == ERROR_SUCCESS; }

LONG RegistrySetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                       const std::wstring& text) {
    LONG error = ERROR_SUCCESS;
    RegKey key(OpenKeyForWrite(root, keyPath, error));
    if (!key) return error;
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.Get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          bytes);
}

LONG RegistrySetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD value) {
    LONG error = ERROR_SUCCESS;
    RegKey key(OpenKeyForWrite(root, keyPath, error));
    if (!key) return error;
    return RegSetValueExW(key.Get(), valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

bool RegistryGetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, wchar_t* buffer,
                       size_t capacity, const std::wstring& defaultText) {
    if (capacity == 0) return false;
    // Beyond what one query can take; the store asks for at most 65,536.
    capacity = std::min<size_t>(capacity, MAXDWORD / sizeof(wchar_t));
    RegKey key(OpenKeyForRead(root, keyPath));
    if (key) {
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(capacity * sizeof(wchar_t));
        const LONG result =
            RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
        key.Reset();
        const size_t characters = bytes / sizeof(wchar_t);
        // Data that fills the whole buffer without a terminator did not fit:
        // terminating it would cut the value.
        if (result == ERROR_SUCCESS && (characters < capacity || buffer[capacity - 1] == L'\0')) {
            buffer[std::min(characters, capacity - 1)] = L'\0';
            return true;
        }
    }
    CopyBounded(buffer, defaultText.c_str(), capacity);
    return false;
}

DWORD RegistryGetValueSize(HKEY root, const std::wstring& keyPath, const std::wstring& valueName) {
    RegKey key(OpenKeyForRead(root, keyPath));
    if (!key) return 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return 0;
    return bytes;
}

DWORD RegistryGetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD defaultValue) {
    RegKey key(OpenKeyForRead(root, keyPath));
    if (!key) return defaultValue;
    DWORD value = defaultValue;
    DWORD bytes = sizeof(value);
    const LONG result =
        RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes);
    return result == ERROR_SUCCESS && bytes != 0 ? value : defaultValue;
}

void RegistryDeleteValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName) {
    RegKey key;
    if (RegOpenKeyExW(root, ComposeKeyPath(root, keyPath).c_str(), 0, KEY_WRITE, key.Out()) == ERROR_SUCCESS) {
        RegDeleteValueW(key.Get(), valueName.c_str());
    }
}

void RegistryDeleteKey(HKEY root, const std::wstring& keyPath) {
    const std::wstring path = ComposeKeyPath(root, keyPath);
    // An empty path names the root itself, which is never ours to delete.
    if (path.empty()) return;
    if (registryView != 0) {
        RegDeleteKeyExW(root, path.c_str(), registryView, 0);
    } else {
        RegDeleteKeyW(root, path.c_str());
    }
}

void RegistryDeleteTree(HKEY root, const std::wstring& keyPath) {
    const std::wstring path = ComposeKeyPath(root, keyPath);
    if (path.size() > TREE_PATH_LIMIT) return;
    // One pass can skip subkeys, since the enumeration index counts on while
    // the keys it reached go; the passes end when one deletes nothing.
    unsigned deleted = 0;
    do {
        deleted = 0;
        DeleteTreeStep(root, path, deleted);
    } while (deleted != 0);
}

bool RegistryKeyExists(const std::wstring& classKeyPath) {
    RegKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, classKeyPath.c_str(), 0, KEY_QUERY_VALUE, key.Out()) == ERROR_SUCCESS;
}
