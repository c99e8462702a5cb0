#include "sys/regnames.h"

#include "sys/handles.h"

namespace {

const wchar_t* RootName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return L"HKCR";
    if (root == HKEY_CURRENT_USER) return L"HKCU";
    if (root == HKEY_LOCAL_MACHINE) return L"HKLM";
    if (root == HKEY_USERS) return L"HKU";
    return L"(key)";
}

}  // namespace

bool KeyHasSubkeys(HKEY root, const std::wstring& path, REGSAM view) {
    RegKey key;
    DWORD subkeys = 0;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, key.Out()) == ERROR_SUCCESS &&
           RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys != 0;
}

namespace {

// One recursive step of one pass.
void DeleteTreeStep(HKEY root, const std::wstring& path, REGSAM view, TreeDeletion& pass) {
    RegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.Out()) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[KEY_NAME_CAPACITY];
        DWORD length = KEY_NAME_CAPACITY;
        FILETIME lastWrite;
        if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, &lastWrite) != ERROR_SUCCESS) {
            break;
        }
        const std::wstring child = path + L"\\" + std::wstring(name, length);
        if (child.size() <= TREE_PATH_LIMIT) DeleteTreeStep(root, child, view, pass);
    }
    key.Reset();
    const LONG result = RegDeleteKeyExW(root, path.c_str(), view, 0);
    if (result == ERROR_SUCCESS) {
        pass.deleted.push_back(path);
    } else if (result != ERROR_FILE_NOT_FOUND) {
        pass.refused.emplace_back(path, result);
    }
}

}  // namespace

std::wstring KeyText(HKEY root, const std::wstring& path, REGSAM view) {
    return std::wstring(RootName(root)) + L"\\" + path + (view == KEY_WOW64_32KEY ? L" [32-bit view]" : L"");
}

TreeDeletion DeleteKeyTreeAt(HKEY root, const std::wstring& path, REGSAM view) {
    TreeDeletion deletion;
    // An empty path names the root itself, which is never ours to delete.
    if (path.empty() || path.size() > TREE_PATH_LIMIT) return deletion;
    // One pass can skip subkeys, since the enumeration index counts on while
    // the keys it reached go; the passes end when one deletes nothing, and
    // only the last pass's refusals are final.
    TreeDeletion pass;
    do {
        pass = TreeDeletion();
        DeleteTreeStep(root, path, view, pass);
        deletion.deleted.insert(deletion.deleted.end(), pass.deleted.begin(), pass.deleted.end());
    } while (!pass.deleted.empty());
    deletion.refused = std::move(pass.refused);
    if (!deletion.deleted.empty()) deletion.outcome = Outcome();
    for (const auto& [key, error] : deletion.refused) {
        if (!KeyHasSubkeys(root, key, view)) deletion.outcome.Merge(Outcome::Failed(static_cast<DWORD>(error)));
    }
    return deletion;
}
