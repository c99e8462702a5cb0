#include "sys/access.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "sys/handles.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

// The service that owns the system's own files (NT SERVICE\TrustedInstaller).
const wchar_t TRUSTED_INSTALLER_SID[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Rights that let their holder replace an existing entry: delete or rename
// it, or give themselves those rights.
constexpr ACCESS_MASK REPLACING_RIGHTS = DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL;
// Rights that let their holder put new entries into a folder.
constexpr ACCESS_MASK ADDING_RIGHTS = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE;

std::vector<BYTE> ProcessUser() {
    std::vector<BYTE> user;
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out())) return user;
    DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, user.data(), size, &size)) user.clear();
    return user;
}

PSID UserSid(std::vector<BYTE>& tokenUser) {
    return tokenUser.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

bool IsTrustedSid(PSID sid) {
    if (sid == nullptr) return false;
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
    std::vector<BYTE> user = ProcessUser();
    if (PSID own = UserSid(user); own != nullptr && EqualSid(sid, own)) return true;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return false;
    LocalMemory held(text);
    return wcscmp(text, TRUSTED_INSTALLER_SID) == 0;
}

// Placeholders that stand for the owner, whose own rights are judged by
// the owner's identity.
bool StandsForTheOwner(PSID sid) {
    return IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

// Whether the access list lets someone untrusted use any of the rights.
bool GrantsUntrusted(PACL acl, ACCESS_MASK rights) {
    if (acl == nullptr) return true;  // no list: everyone may do anything
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(acl, i, &entry)) return true;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        // An entry only for what is created inside does not apply here.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & rights) == 0 || StandsForTheOwner(sid) || IsTrustedSid(sid)) continue;
        return true;
    }
    return false;
}

bool UntrustedCanChange(const std::wstring& folder, bool isRoot) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return true;
    }
    LocalMemory held(descriptor);
    // An owner may always rewrite the access list.
    if (!IsTrustedSid(owner)) return true;
    return GrantsUntrusted(dacl, isRoot ? REPLACING_RIGHTS : REPLACING_RIGHTS | ADDING_RIGHTS);
}

}  // namespace

bool IsElevated() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out())) return false;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    return GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
           elevation.TokenIsElevated != 0;
}

bool HasTrustedOwner(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    LocalMemory held(descriptor);
    return IsTrustedSid(owner);
}

bool StandardUsersCanRedirect(const std::wstring& folder) {
    std::vector<wchar_t> root(folder.size() + 2);
    if (!GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size()))) return true;
    std::wstring path = root.data();
    if (UntrustedCanChange(path, true)) return true;
    AddSeparator(path);
    // Each folder below the root, from the top down.
    for (size_t start = path.size(); start < folder.size();) {
        size_t end = folder.find(L'\\', start);
        if (end == std::wstring::npos) end = folder.size();
        if (end > start && UntrustedCanChange(folder.substr(0, end), false)) return true;
        start = end + 1;
    }
    return false;
}

PrivateSecurity::PrivateSecurity(SecuredObject object) {
    std::vector<BYTE> user = ProcessUser();
    PSID sid = UserSid(user);
    wchar_t* sidText = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &sidText)) return;
    LocalMemory heldText(sidText);
    // A folder passes the same to what is made inside it. No write up: a
    // process below high integrity may not write, add, delete or rename
    // there, whatever the list grants its user.
    const wchar_t* inherit = object == SecuredObject::Folder ? L"OICI" : L"";
    std::wstring text;
    FormatText(text, L"D:P(A;%s;FA;;;SY)(A;%s;FA;;;BA)(A;%s;FA;;;%s)", inherit, inherit, inherit, sidText);
    if (IsElevated()) text += std::wstring(L"S:(ML;") + inherit + L";NW;;;HI)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        descriptor_.Reset(descriptor);
    }
}
