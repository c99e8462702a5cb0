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
constexpr wchar_t MADE_KEYS_RECORD[] = PRODUCT_KEY_TEXT L"\\Setup\\Created";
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

// Every change the run makes to the registry passes here, and so into the
// run's log; a refused one is noted with what it was to change. What was
// not there to delete changed nothing and is left out.
void LogChange(const wchar_t* action, const RegistryKey& key, const std::wstring& detail, LONG result) {
    if (result == ERROR_FILE_NOT_FOUND || (result == ERROR_SUCCESS && !IsRunLogOpen())) return;
    const std::wstring subject = KeyText(key.root, key.path, ViewFlag(key.view)) + detail;
    if (result != ERROR_SUCCESS) NoteRefusal(subject, static_cast<DWORD>(result));
    std::wstring line = std::wstring(action) + L" " + subject;
    if (result != ERROR_SUCCESS) line += L" - failed, error " + IntToText(result);
    LogLine(L"registry", line);
}

std::wstring ValueText(const std::wstring& valueName) {
    return valueName.empty() ? std::wstring(L" (default)") : L" value \"" + valueName + L"\"";
}

// Null on failure; error receives the creation's result code.
HKEY OpenKeyForWrite(const RegistryKey& key, LONG& error) {
    HKEY opened = nullptr;
    DWORD disposition = 0;
    error = RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE | ViewFlag(key.view), nullptr, &opened, &disposition);
    return error == ERROR_SUCCESS ? opened : nullptr;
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
    const RegistryKey record{HKEY_LOCAL_MACHINE, MADE_KEYS_RECORD};
    for (const std::wstring& key : keys) {
        const DWORD noted = RegistryGetDword(record, key, 0);
        if ((noted & ViewBit(view)) != 0) continue;
        (void)RegistrySetDword(record, key, noted | ViewBit(view));
    }
}

// One value written, and logged with its data as text.
Outcome SetValue(const RegistryKey& key, const std::wstring& valueName, DWORD type, const BYTE* data, DWORD size,
                 const std::wstring& dataText) {
    PendingChange before = PendingChange::OfValue(key.root, key.path, valueName, ViewFlag(key.view));
    LONG error = ERROR_SUCCESS;
    const RegKey opened(OpenKeyForWrite(key, error));
    const LONG result = opened ? RegSetValueExW(opened.Get(), valueName.c_str(), 0, type, data, size) : error;
    LogChange(L"set", key, ValueText(valueName) + L" = " + dataText, result);
    if (result == ERROR_SUCCESS) {
        before.Made();
        NoteMadeKeys(before, key.view);
    }
    return Outcome::OfWrite(result);
}

}  // namespace

RegistryKey ProductKey(HKEY root, const std::wstring& subkey) {
    const RegistryKey product{root, PRODUCT_KEY};
    return subkey.empty() ? product : SubkeyOf(product, subkey);
}

RegistryKey SubkeyOf(const RegistryKey& key, const std::wstring& name) {
    return {key.root, key.path + L"\\" + name, key.view};
}

RegKey OpenKeyForRead(const RegistryKey& key) {
    RegKey opened;
    RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | ViewFlag(key.view),
                  opened.Out());
    return opened;
}

Outcome RegistrySetString(const RegistryKey& key, const std::wstring& valueName, const std::wstring& text) {
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return SetValue(key, valueName, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes, L"\"" + text + L"\"");
}

Outcome RegistrySetDword(const RegistryKey& key, const std::wstring& valueName, DWORD value) {
    return SetValue(key, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value), IntToText(value));
}

bool RegistryGetString(const RegistryKey& key, const std::wstring& valueName, wchar_t* buffer, size_t capacity,
                       const std::wstring& defaultText) {
    if (capacity == 0) return false;
    const RegKey opened = OpenKeyForRead(key);
    if (opened && QueryText(opened.Get(), valueName, buffer, capacity)) return true;
    CopyBounded(buffer, defaultText.c_str(), capacity);
    return false;
}

bool RegistryGetStringValue(const RegistryKey& key, const std::wstring& valueName, std::wstring& text) {
    const RegKey opened = OpenKeyForRead(key);
    DWORD type = 0, bytes = 0;
    if (!opened ||
        RegQueryValueExW(opened.Get(), valueName.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        !IsStringType(type)) {
        return false;
    }
    // Room for a terminator the stored data may lack, and for an odd byte count.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 2);
    if (!QueryText(opened.Get(), valueName, buffer.data(), buffer.size(), &type) || !IsStringType(type)) return false;
    text = buffer.data();
    return true;
}

DWORD RegistryGetValueSize(const RegistryKey& key, const std::wstring& valueName) {
    const RegKey opened = OpenKeyForRead(key);
    if (!opened) return 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(opened.Get(), valueName.c_str(), nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return 0;
    return bytes;
}

DWORD RegistryGetDword(const RegistryKey& key, const std::wstring& valueName, DWORD defaultValue) {
    const RegKey opened = OpenKeyForRead(key);
    if (!opened) return defaultValue;
    DWORD value = defaultValue;
    DWORD bytes = sizeof(value);
    const LONG result =
        RegQueryValueExW(opened.Get(), valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes);
    return result == ERROR_SUCCESS && bytes != 0 ? value : defaultValue;
}

Outcome RegistryDeleteValue(const RegistryKey& key, const std::wstring& valueName) {
    RegKey opened;
    const LONG opening = RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_WRITE | ViewFlag(key.view), opened.Out());
    if (opening != ERROR_SUCCESS) return Outcome::OfDeletion(opening);
    PendingChange before = PendingChange::OfValue(key.root, key.path, valueName, ViewFlag(key.view));
    const LONG result = RegDeleteValueW(opened.Get(), valueName.c_str());
    LogChange(L"deleted", key, ValueText(valueName), result);
    if (result == ERROR_SUCCESS) before.Made();
    return Outcome::OfDeletion(result);
}

Outcome RegistryDeleteKey(const RegistryKey& key) {
    // An empty path names the root itself, which is never ours to delete.
    if (key.path.empty()) return Outcome::NothingToDo();
    const REGSAM view = ViewFlag(key.view);
    PendingChange before = PendingChange::OfKeyTree(key.root, key.path, view);
    const LONG result = RegDeleteKeyExW(key.root, key.path.c_str(), view, 0);
    if (result == ERROR_SUCCESS) before.Made();
    // Only a leaf is deleted: a key that has keys below it, which someone
    // else put there, stays by design, and that is no refusal.
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND && KeyHasSubkeys(key.root, key.path, view)) {
        LogChange(L"kept key", key, L" (keys below it)", ERROR_SUCCESS);
        return Outcome::NothingToDo();
    }
    LogChange(L"deleted key", key, L"", result);
    return Outcome::OfDeletion(result);
}

Outcome RegistryDeleteTree(const RegistryKey& key) {
    if (key.path.empty() || key.path.size() > TREE_PATH_LIMIT) return Outcome::NothingToDo();
    PendingChange before = PendingChange::OfKeyTree(key.root, key.path, ViewFlag(key.view));
    const TreeDeletion deletion = DeleteKeyTreeAt(key.root, key.path, ViewFlag(key.view));
    if (!deletion.deleted.empty()) before.Made();
    for (const std::wstring& path : deletion.deleted)
        LogChange(L"deleted key", {key.root, path, key.view}, L"", ERROR_SUCCESS);
    for (const auto& [path, error] : deletion.refused)
        LogChange(L"deleted key", {key.root, path, key.view}, L"", error);
    return deletion.outcome;
}

bool RegistryKeyExists(const RegistryKey& key) {
    RegKey opened;
    return RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_QUERY_VALUE | ViewFlag(key.view), opened.Out()) ==
           ERROR_SUCCESS;
}

Outcome RegistryDeleteEmptyKey(const RegistryKey& key) {
    // The native calls, from the system's own ntdll, which is always loaded.
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll");
    static const auto deleteKey = SystemFunction<LONG(NTAPI*)(HANDLE)>(ntdll, "NtDeleteKey");
    static const auto toError = SystemFunction<ULONG(NTAPI*)(LONG)>(ntdll, "RtlNtStatusToDosError");
    if (key.path.empty()) return Outcome::NothingToDo();
    const REGSAM view = ViewFlag(key.view);
    // A link is opened as the link, which holds a value: it stays, and
    // what it leads to is never reached.
    RegKey opened;
    const LONG openResult =
        RegOpenKeyExW(key.root, key.path.c_str(), REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | DELETE | view, opened.Out());
    if (openResult != ERROR_SUCCESS) {
        LogChange(L"deleted key", key, L"", openResult);
        return Outcome::OfDeletion(openResult);
    }
    DWORD subkeys = 0, values = 0;
    LONG result = RegQueryInfoKeyW(opened.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                   nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS && (subkeys != 0 || values != 0)) {
        LogChange(L"kept key", key, L" (not empty)", ERROR_SUCCESS);
        return Outcome::NothingToDo();
    }
    PendingChange before = PendingChange::OfKeyTree(key.root, key.path, view);
    // Through the handle that was checked: the key deleted is the key found empty.
    if (result == ERROR_SUCCESS) {
        result = deleteKey == nullptr || toError == nullptr ? ERROR_CALL_NOT_IMPLEMENTED
                                                            : static_cast<LONG>(toError(deleteKey(opened.Get())));
    }
    if (result == ERROR_SUCCESS) before.Made();
    LogChange(L"deleted key", key, L" (made by setup, empty)", result);
    return Outcome::OfDeletion(result);
}

std::vector<RegistryKey> ReadMadeKeys() {
    std::vector<RegistryKey> keys;
    const RegKey record = OpenKeyForRead({HKEY_LOCAL_MACHINE, MADE_KEYS_RECORD});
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
        if ((views & NATIVE_VIEW_BIT) != 0) keys.push_back({HKEY_LOCAL_MACHINE, path, RegistryView::Native});
        if ((views & WOW32_VIEW_BIT) != 0) keys.push_back({HKEY_LOCAL_MACHINE, path, RegistryView::Wow32});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const RegistryKey& a, const RegistryKey& b) {
        return std::count(a.path.begin(), a.path.end(), L'\\') > std::count(b.path.begin(), b.path.end(), L'\\');
    });
    return keys;
}

bool RegistryReadValues(const RegistryKey& key, std::vector<RegistryValue>& values) {
    values.clear();
    const RegKey opened = OpenKeyForRead(key);
    DWORD count = 0, nameCapacity = 0, dataCapacity = 0;
    if (!opened || RegQueryInfoKeyW(opened.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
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
        if (RegEnumValueW(opened.Get(), index, name.data(), &nameLength, nullptr, &value.type, value.data.data(),
                          &bytes) != ERROR_SUCCESS) {
            continue;
        }
        value.name.assign(name.data(), nameLength);
        value.data.resize(bytes);
        values.push_back(std::move(value));
    }
    return true;
}

Outcome RegistrySetValue(const RegistryKey& key, const RegistryValue& value) {
    const DWORD size = static_cast<DWORD>(value.data.size());
    return SetValue(key, value.name, value.type, value.data.data(), size,
                    L"(type " + IntToText(value.type) + L", " + IntToText(size) + L" bytes)");
}
