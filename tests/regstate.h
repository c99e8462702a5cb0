/*
 * Opens, creates, writes, reads and deletes registry keys and values through direct Win32 calls,
 * each helper opening and closing its own handle within the call. Erase, Exists and ReadString
 * take an optional view flag that is ORed into the access rights, so one path can be checked in
 * the 32-bit or the 64-bit view. The readers return an empty optional when the key or value is
 * missing or has another type. ReadOnlyKey creates a key, limits it to reading, and on destruction
 * restores full access before erasing it.
 */
#pragma once
// Direct registry access for tests, independent of the code under test:
// arranging a known state, reading back what was written, and clearing up.
#include <windows.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

namespace reg {

// Deletes the key with everything below it; a missing key is fine.
inline void Erase(HKEY root, const std::wstring& path, REGSAM view = 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
    // With no subkey name this empties the key of its subkeys and values but leaves the key
    // itself, which the next call removes in the same view.
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExW(root, path.c_str(), view, 0);
}

inline bool Exists(HKEY root, const std::wstring& path, REGSAM view = 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline bool CreateKey(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

inline bool WriteString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text) {
    // The size counts the terminating NUL in bytes: "abc" gives (3 + 1) * 2 = 8.
    return RegSetKeyValueW(root, path.c_str(), name.c_str(), REG_SZ, text.c_str(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

inline bool WriteDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value) {
    return RegSetKeyValueW(root, path.c_str(), name.c_str(), REG_DWORD, &value, sizeof value) == ERROR_SUCCESS;
}

inline std::optional<std::wstring> ReadString(HKEY root, const std::wstring& path, const std::wstring& name,
                                              REGSAM view = 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::wstring> text;
    DWORD bytes = 0;
    // The first call only asks for the size; RRF_RT_REG_SZ makes a value of another type fail,
    // which leaves the result empty.
    if (RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS) {
        // One extra zeroed character keeps the buffer terminated: 8 bytes give 4 + 1 = 5
        // characters.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        if (RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) == ERROR_SUCCESS) {
            text = buffer.data();
        }
    }
    RegCloseKey(key);
    return text;
}

inline std::optional<DWORD> ReadDword(HKEY root, const std::wstring& path, const std::wstring& name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// A key that everybody may read and nobody may change, as for a user
// without rights on the machine's keys; writable again and deleted when the
// object goes.
class ReadOnlyKey {
public:
    ReadOnlyKey(HKEY root, const std::wstring& path) : root_(root), path_(path) {
        // Short-circuits, so no access list is set when creation fails; ok_ then stays false.
        ok_ = reg::CreateKey(root, path) && SetDacl(L"D:(A;;KR;;;WD)");
    }
    ~ReadOnlyKey() {
        // Full access comes back first, because Erase opens the key with KEY_ALL_ACCESS and would
        // fail under the read-only list.
        SetDacl(L"D:(A;;KA;;;WD)");
        reg::Erase(root_, path_);
    }
    ReadOnlyKey(const ReadOnlyKey&) = delete;
    ReadOnlyKey& operator=(const ReadOnlyKey&) = delete;
    bool Ok() const { return ok_; }

private:
    bool SetDacl(const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
            return false;
        }
        HKEY key = nullptr;
        // Only WRITE_DAC is asked for, so the destructor can reopen the key after its list has
        // been set to read-only.
        LONG result = RegOpenKeyExW(root_, path_.c_str(), 0, WRITE_DAC, &key);
        if (result == ERROR_SUCCESS) {
            result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
            RegCloseKey(key);
        }
        // The descriptor comes from the string conversion and is freed on every path after it
        // succeeds.
        LocalFree(descriptor);
        return result == ERROR_SUCCESS;
    }

    HKEY root_;
    std::wstring path_;
    bool ok_ = false;
};

}  // namespace reg
