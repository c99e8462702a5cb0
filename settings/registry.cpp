#include "settings/registry.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "res/product.h"
#include "sys/handles.h"
#include "sys/journal.h"
#include "sys/libraries.h"
#include "sys/log.h"
#include "sys/refusal.h"
#include "sys/regnames.h"
#include "sys/strings.h"

namespace {

// The machine's record of the keys setup made: one value per key, named by
// its path, holding the views it was made in. Only administrators can change
// it, and the removal deletes only what it names.
constexpr wchar_t MADE_KEYS_RECORD[] = L"\\" PRODUCT_KEY_TEXT L"\\Setup\\Created";
constexpr DWORD NATIVE_VIEW_BIT = 1;
constexpr DWORD WOW32_VIEW_BIT = 2;

DWORD ViewBit(RegistryView view) { return view == RegistryView::Wow32 ? WOW32_VIEW_BIT : NATIVE_VIEW_BIT; }

// The product's own keys go whole with the removal: no note is needed there.
bool IsProductKeyPath(const std::wstring& path, RegistryView view) {
    const size_t length = std::size(PRODUCT_KEY) - 1;
    return view == RegistryView::Native && path.size() >= length &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(length), PRODUCT_KEY, static_cast<int>(length), TRUE) ==
               CSTR_EQUAL &&
           (path.size() == length || path[length] == L'\\');
}

bool IsProductRoot(HKEY root) { return root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE; }

// Every change the run makes to the registry passes here, and so into the
// run's log; a refused one is noted with what it was to change. What was
// not there to delete changed nothing and is left out.
void LogChange(const wchar_t* action, HKEY root, REGSAM view, const std::wstring& path, const std::wstring& detail,
               LONG result) {
    if (result == ERROR_FILE_NOT_FOUND || (result == ERROR_SUCCESS && !IsRunLogOpen())) return;
    const std::wstring subject = KeyText(root, path, view) + detail;
    if (result != ERROR_SUCCESS) NoteRefusal(subject, static_cast<DWORD>(result));
    std::wstring line = std::wstring(action) + L" " + subject;
    if (result != ERROR_SUCCESS) line += L" - failed, error " + IntToText(result);
    LogLine(L"registry", line);
}

std::wstring ValueText(const std::wstring& valueName) {
    return valueName.empty() ? std::wstring(L" (default)") : L" value \"" + valueName + L"\"";
}

// Null on failure; error receives the creation's result code.
HKEY OpenKeyForWrite(HKEY root, const std::wstring& keyPath, LONG& error, RegistryView view) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    error = RegCreateKeyExW(root, ComposeKeyPath(root, keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE | ViewFlag(view), nullptr, &key, &disposition);
    return error == ERROR_SUCCESS ? key : nullptr;
}

// The value of an open key as text in the buffer, terminated: the stored
// data may lack its terminator or end in half a character. False when it
// cannot be read, or fills the whole buffer without a terminator, which
// means it did not fit.
bool QueryText(HKEY key, const std::wstring& valueName, wchar_t* buffer, size_t capacity, DWORD* type = nullptr) {
    if (capacity == 0) return false;
    // Beyond what one query can take; the store asks for at most 65,536.
    capacity = std::min<size_t>(capacity, MAXDWORD / sizeof(wchar_t));
    DWORD bytes = static_cast<DWORD>(capacity * sizeof(wchar_t));
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
        ERROR_SUCCESS) {
        return false;
    }
    const size_t characters = bytes / sizeof(wchar_t);
    if (characters == capacity && buffer[capacity - 1] != L'\0') return false;
    buffer[std::min(characters, capacity - 1)] = L'\0';
    return true;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The machine keys a change made, in the machine's record. A note that
// cannot be written leaves only an empty key after the removal: the setup
// goes on.
void NoteMadeKeys(const PendingChange& change, RegistryView view) {
    HKEY root = nullptr;
    const std::vector<std::wstring> keys = change.MadeKeys(root);
    if (keys.empty() || root != HKEY_LOCAL_MACHINE || IsProductKeyPath(keys.front(), view)) return;
    for (const std::wstring& key : keys) {
        const DWORD noted = RegistryGetDword(HKEY_LOCAL_MACHINE, MADE_KEYS_RECORD, key, 0);
        if ((noted & ViewBit(view)) != 0) continue;
        (void)RegistrySetDword(HKEY_LOCAL_MACHINE, MADE_KEYS_RECORD, key, noted | ViewBit(view));
    }
}

// One value written, and logged with its data as text.
Outcome SetValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD type, const BYTE* data,
                 DWORD size, const std::wstring& dataText, RegistryView view) {
    const std::wstring path = ComposeKeyPath(root, keyPath);
    PendingChange before = PendingChange::OfValue(root, path, valueName, ViewFlag(view));
    LONG error = ERROR_SUCCESS;
    const RegKey key(OpenKeyForWrite(root, keyPath, error, view));
    const LONG result = key ? RegSetValueExW(key.Get(), valueName.c_str(), 0, type, data, size) : error;
    LogChange(L"set", root, ViewFlag(view), path, ValueText(valueName) + L" = " + dataText, result);
    if (result == ERROR_SUCCESS) {
        before.Made();
        NoteMadeKeys(before, view);
    }
    return Outcome::OfWrite(result);
}

}  // namespace

bool IsAbsoluteKeyPath(const std::wstring& keyPath) { return !keyPath.empty() && keyPath[0] == L'\\'; }

std::wstring ComposeKeyPath(HKEY root, const std::wstring& keyPath) {
    if (!IsProductRoot(root)) return keyPath;
    if (IsAbsoluteKeyPath(keyPath)) return keyPath.substr(1);
    if (keyPath.empty()) return PRODUCT_KEY;
    return std::wstring(PRODUCT_KEY) + L"\\" + keyPath;
}

RegKey OpenKeyForRead(HKEY root, const std::wstring& keyPath, RegistryView view) {
    RegKey key;
    RegOpenKeyExW(root, ComposeKeyPath(root, keyPath).c_str(), 0,
                  KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | ViewFlag(view), key.Out());
    return key;
}

Outcome RegistrySetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                          const std::wstring& text, RegistryView view) {
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return SetValue(root, keyPath, valueName, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes,
                    L"\"" + text + L"\"", view);
}

Outcome RegistrySetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD value,
                         RegistryView view) {
    return SetValue(root, keyPath, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value),
                    IntToText(value), view);
}

bool RegistryGetString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, wchar_t* buffer,
                       size_t capacity, const std::wstring& defaultText, RegistryView view) {
    if (capacity == 0) return false;
    const RegKey key = OpenKeyForRead(root, keyPath, view);
    if (key && QueryText(key.Get(), valueName, buffer, capacity)) return true;
    CopyBounded(buffer, defaultText.c_str(), capacity);
    return false;
}

bool RegistryGetText(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& text,
                     RegistryView view) {
    const RegKey key = OpenKeyForRead(root, keyPath, view);
    DWORD type = 0, bytes = 0;
    if (!key || RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        !IsStringType(type)) {
        return false;
    }
    // Room for a terminator the stored data may lack, and for an odd byte count.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 2);
    if (!QueryText(key.Get(), valueName, buffer.data(), buffer.size(), &type) || !IsStringType(type)) return false;
    text = buffer.data();
    return true;
}

DWORD RegistryGetValueSize(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, RegistryView view) {
    const RegKey key = OpenKeyForRead(root, keyPath, view);
    if (!key) return 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return 0;
    return bytes;
}

DWORD RegistryGetDword(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD defaultValue,
                       RegistryView view) {
    const RegKey key = OpenKeyForRead(root, keyPath, view);
    if (!key) return defaultValue;
    DWORD value = defaultValue;
    DWORD bytes = sizeof(value);
    const LONG result =
        RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes);
    return result == ERROR_SUCCESS && bytes != 0 ? value : defaultValue;
}

Outcome RegistryDeleteValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                            RegistryView view) {
    RegKey key;
    const std::wstring path = ComposeKeyPath(root, keyPath);
    const LONG opened = RegOpenKeyExW(root, path.c_str(), 0, KEY_WRITE | ViewFlag(view), key.Out());
    if (opened != ERROR_SUCCESS) return Outcome::OfDeletion(opened);
    PendingChange before = PendingChange::OfValue(root, path, valueName, ViewFlag(view));
    const LONG result = RegDeleteValueW(key.Get(), valueName.c_str());
    LogChange(L"deleted", root, ViewFlag(view), path, ValueText(valueName), result);
    if (result == ERROR_SUCCESS) before.Made();
    return Outcome::OfDeletion(result);
}

Outcome RegistryDeleteKey(HKEY root, const std::wstring& keyPath, RegistryView view) {
    const std::wstring path = ComposeKeyPath(root, keyPath);
    // An empty path names the root itself, which is never ours to delete.
    if (path.empty()) return Outcome::NothingToDo();
    PendingChange before = PendingChange::OfKeyTree(root, path, ViewFlag(view));
    const LONG result = RegDeleteKeyExW(root, path.c_str(), ViewFlag(view), 0);
    if (result == ERROR_SUCCESS) before.Made();
    // Only a leaf is deleted: a key that has keys below it, which someone
    // else put there, stays by design, and that is no refusal.
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND && KeyHasSubkeys(root, path, ViewFlag(view))) {
        LogChange(L"kept key", root, ViewFlag(view), path, L" (keys below it)", ERROR_SUCCESS);
        return Outcome::NothingToDo();
    }
    LogChange(L"deleted key", root, ViewFlag(view), path, L"", result);
    return Outcome::OfDeletion(result);
}

Outcome RegistryDeleteTree(HKEY root, const std::wstring& keyPath, RegistryView view) {
    const std::wstring path = ComposeKeyPath(root, keyPath);
    if (path.empty() || path.size() > TREE_PATH_LIMIT) return Outcome::NothingToDo();
    PendingChange before = PendingChange::OfKeyTree(root, path, ViewFlag(view));
    const TreeDeletion deletion = DeleteKeyTreeAt(root, path, ViewFlag(view));
    if (!deletion.deleted.empty()) before.Made();
    for (const std::wstring& key : deletion.deleted) LogChange(L"deleted key", root, ViewFlag(view), key, L"", ERROR_SUCCESS);
    for (const auto& [key, error] : deletion.refused) LogChange(L"deleted key", root, ViewFlag(view), key, L"", error);
    return deletion.outcome;
}

bool RegistryKeyExists(const std::wstring& classKeyPath, RegistryView view) {
    RegKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, classKeyPath.c_str(), 0, KEY_QUERY_VALUE | ViewFlag(view), key.Out()) ==
           ERROR_SUCCESS;
}

Outcome RegistryDeleteEmptyKey(HKEY root, const std::wstring& keyPath, RegistryView view) {
    // The native calls, from the system's own ntdll, which is always loaded.
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll");
    static const auto deleteKey = SystemFunction<LONG(NTAPI*)(HANDLE)>(ntdll, "NtDeleteKey");
    static const auto toError = SystemFunction<ULONG(NTAPI*)(LONG)>(ntdll, "RtlNtStatusToDosError");
    const std::wstring path = ComposeKeyPath(root, keyPath);
    if (path.empty()) return Outcome::NothingToDo();
    // A link is opened as the link, which holds a value: it stays, and
    // what it leads to is never reached.
    RegKey key;
    const LONG opened =
        RegOpenKeyExW(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | DELETE | ViewFlag(view), key.Out());
    if (opened != ERROR_SUCCESS) {
        LogChange(L"deleted key", root, ViewFlag(view), path, L"", opened);
        return Outcome::OfDeletion(opened);
    }
    DWORD subkeys = 0, values = 0;
    LONG result = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS && (subkeys != 0 || values != 0)) {
        LogChange(L"kept key", root, ViewFlag(view), path, L" (not empty)", ERROR_SUCCESS);
        return Outcome::NothingToDo();
    }
    PendingChange before = PendingChange::OfKeyTree(root, path, ViewFlag(view));
    // Through the handle that was checked: the key deleted is the key found empty.
    if (result == ERROR_SUCCESS) {
        result = deleteKey == nullptr || toError == nullptr ? ERROR_CALL_NOT_IMPLEMENTED
                                                            : static_cast<LONG>(toError(deleteKey(key.Get())));
    }
    if (result == ERROR_SUCCESS) before.Made();
    LogChange(L"deleted key", root, ViewFlag(view), path, L" (made by setup, empty)", result);
    return Outcome::OfDeletion(result);
}

std::vector<MadeKey> ReadMadeKeys() {
    std::vector<MadeKey> keys;
    const RegKey record = OpenKeyForRead(HKEY_LOCAL_MACHINE, MADE_KEYS_RECORD);
    if (!record) return keys;
    std::vector<wchar_t> name(VALUE_NAME_CAPACITY);
    for (DWORD index = 0;; ++index) {
        DWORD length = VALUE_NAME_CAPACITY, type = REG_NONE, views = 0, bytes = sizeof(views);
        const LONG result = RegEnumValueW(record.Get(), index, name.data(), &length, nullptr, &type,
                                          reinterpret_cast<BYTE*>(&views), &bytes);
        if (result == ERROR_MORE_DATA) continue;
        if (result != ERROR_SUCCESS) break;
        const std::wstring path(name.data(), length);
        // A path from the root: never empty, never the root itself.
        if (type != REG_DWORD || path.empty() || path.front() == L'\\' || path.size() > TREE_PATH_LIMIT) continue;
        if ((views & NATIVE_VIEW_BIT) != 0) keys.push_back({path, RegistryView::Native});
        if ((views & WOW32_VIEW_BIT) != 0) keys.push_back({path, RegistryView::Wow32});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const MadeKey& a, const MadeKey& b) {
        return std::count(a.path.begin(), a.path.end(), L'\\') > std::count(b.path.begin(), b.path.end(), L'\\');
    });
    return keys;
}

bool RegistryReadValues(HKEY root, const std::wstring& keyPath, std::vector<RegistryValue>& values,
                        RegistryView view) {
    values.clear();
    const RegKey key = OpenKeyForRead(root, keyPath, view);
    DWORD count = 0, nameCapacity = 0, dataCapacity = 0;
    if (!key || RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                 &nameCapacity, &dataCapacity, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<wchar_t> name(nameCapacity + 1);
    for (DWORD index = 0; index < count; ++index) {
        RegistryValue value;
        value.data.resize(dataCapacity);
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD bytes = dataCapacity;
        // A value that changed size or went since the count was taken is
        // read as it is now, or skipped.
        if (RegEnumValueW(key.Get(), index, name.data(), &nameLength, nullptr, &value.type, value.data.data(),
                          &bytes) != ERROR_SUCCESS) {
            continue;
        }
        value.name.assign(name.data(), nameLength);
        value.data.resize(bytes);
        values.push_back(std::move(value));
    }
    return true;
}

Outcome RegistrySetValue(HKEY root, const std::wstring& keyPath, const RegistryValue& value, RegistryView view) {
    const DWORD size = static_cast<DWORD>(value.data.size());
    return SetValue(root, keyPath, value.name, value.type, value.data.data(), size,
                    L"(type " + IntToText(value.type) + L", " + IntToText(size) + L" bytes)", view);
}
