#include "sys/access.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "sys/filesys.h"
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
constexpr DWORD ALL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

bool IsOwnUser(PSID sid) {
    std::vector<BYTE> user = ProcessUser();
    PSID own = UserSid(user);
    return sid != nullptr && own != nullptr && EqualSid(sid, own);
}

bool IsTrustedSid(PSID sid) {
    if (sid == nullptr) return false;
    if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
    if (IsOwnUser(sid)) return true;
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

// A High (or higher) label that keeps processes of less integrity from
// writing: the same user's limited processes then cannot use its entries.
bool HasHighNoWriteUpLabel(PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    if (!GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted) || !present || sacl == nullptr) {
        return false;
    }
    for (DWORD i = 0; i < sacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(sacl, i, &entry)) return false;
        const auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(entry);
        if (label->Header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE || (label->Header.AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        PSID sid = const_cast<DWORD*>(&label->SidStart);
        if (!IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) return false;
        const DWORD level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
        return level >= SECURITY_MANDATORY_HIGH_RID && (label->Mask & SYSTEM_MANDATORY_LABEL_NO_WRITE_UP) != 0;
    }
    return false;
}

bool IsTrustedTrustee(PSID sid, OwnUser ownUser, bool highLabel) {
    if (ownUser == OwnUser::TrustedBehindHighLabel && !highLabel && IsOwnUser(sid) &&
        !IsWellKnownSid(sid, WinLocalSystemSid)) {
        return false;
    }
    return IsTrustedSid(sid);
}

// The trustee of an allowing entry of any kind; null for an entry that
// allows nothing, and for one whose trustee cannot be found (which the
// caller takes as allowing anyone).
struct Allowing {
    bool allows = false;
    ACCESS_MASK mask = 0;
    PSID sid = nullptr;
};

Allowing AllowingEntry(void* entry) {
    const auto* header = static_cast<ACE_HEADER*>(entry);
    Allowing allowing;
    switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
            // The same layout up to the trustee; a callback's condition follows it.
            allowing.allows = true;
            allowing.mask = static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask;
            allowing.sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
            break;
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
            // The trustee follows whichever of the two GUIDs are present.
            auto* object = static_cast<ACCESS_ALLOWED_OBJECT_ACE*>(entry);
            allowing.allows = true;
            allowing.mask = object->Mask;
            BYTE* sid = reinterpret_cast<BYTE*>(&object->ObjectType);
            if (object->Flags & ACE_OBJECT_TYPE_PRESENT) sid += sizeof(GUID);
            if (object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) sid += sizeof(GUID);
            if (sid + sizeof(SID) <= static_cast<BYTE*>(entry) + header->AceSize) allowing.sid = sid;
            break;
        }
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
            // A server's impersonation entry: its trustees are not judged here.
            allowing.allows = true;
            allowing.mask = static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask;
            break;
        default: break;
    }
    return allowing;
}

bool UntrustedCanChangeHeld(HANDLE object, FolderChange change, OwnUser ownUser) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return true;
    }
    LocalMemory owned(descriptor);
    return LetsUntrustedChange(descriptor, change, ownUser);
}

// The SID of the computer's own account in its domain; empty where the
// computer is in no domain or the account cannot be found.
std::vector<BYTE> ComputerAccountSid() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 2] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameExW(ComputerNameNetBIOS, name, &length)) return {};
    const std::wstring account = std::wstring(name, length) + L"$";
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use = SidTypeUnknown;
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0 || domainSize == 0) return {};
    std::vector<BYTE> sid(sidSize);
    std::vector<wchar_t> domain(domainSize);
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use) ||
        (use != SidTypeUser && use != SidTypeComputer)) {
        return {};
    }
    return sid;
}

// Each step is judged as itself: a junction or link is opened as the link,
// whose own access list says who may replace it, never as its target (an
// administrator's junction in the root of a drive inherits the right of
// every user to change it, whatever its target allows). By the exact name:
// the ordinary form of "dir." would judge "dir".
bool UntrustedCanChange(const std::wstring& folder, FolderChange change, OwnUser ownUser) {
    const UniqueHandle step(WithLongPathRetry(
        folder,
        [](const std::wstring& path) {
            return CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, ALL_SHARING, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        },
        INVALID_HANDLE_VALUE));
    FILE_ATTRIBUTE_TAG_INFO held = {};
    if (!step || !GetFileInformationByHandleEx(step.Get(), FileAttributeTagInfo, &held, sizeof(held))) {
        return true;
    }
    // Where a link opens as its target whatever the flags say (Wine), the
    // handle holds no link where the name is one: the link's own list is
    // out of reach.
    if (IsReparsePointAttr(GetAttributes(folder)) && !IsReparsePointAttr(held.FileAttributes)) return true;
    if (UntrustedCanChangeHeld(step.Get(), change, ownUser)) return true;
    // A volume mounted there, or a junction's target: the folder entered
    // is judged as well, as it would be without the link.
    if (!IsReparsePointAttr(held.FileAttributes)) return false;
    const UniqueHandle entered = OpenFolderHandle(folder, READ_CONTROL, ALL_SHARING);
    return !entered || UntrustedCanChangeHeld(entered.Get(), change, ownUser);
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

bool RunsAsSystem() {
    std::vector<BYTE> user = ProcessUser();
    const PSID sid = UserSid(user);
    return sid != nullptr && IsWellKnownSid(sid, WinLocalSystemSid);
}

bool HasTrustedOwner(HANDLE object, FilePlace place) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    LocalMemory held(descriptor);
    // The computer's account is looked up, in its domain, only when it counts.
    const bool remote = place == FilePlace::RemoteShare;
    std::vector<BYTE> computer = remote && !IsTrustedSid(owner) ? ComputerAccountSid() : std::vector<BYTE>();
    return IsTrustedFileOwner(owner, computer.empty() ? nullptr : computer.data(), remote);
}

bool IsTrustedFileOwner(PSID owner, PSID computerAccount, bool remote) {
    if (IsTrustedSid(owner)) return true;
    return remote && owner != nullptr && computerAccount != nullptr && IsValidSid(computerAccount) &&
           EqualSid(owner, computerAccount);
}

OwnUser OwnUserOfThisProcess() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out())) return OwnUser::TrustedBehindHighLabel;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenElevationType, &type, sizeof(type), &size)) {
        return OwnUser::TrustedBehindHighLabel;
    }
    // Without a split token (no consent prompt, the built-in Administrator,
    // a service) the user runs nowhere with less integrity than here.
    if (type != TokenElevationTypeFull) return OwnUser::Trusted;
    TOKEN_LINKED_TOKEN linked = {};
    if (!GetTokenInformation(token.Get(), TokenLinkedToken, &linked, sizeof(linked), &size)) {
        return OwnUser::TrustedBehindHighLabel;
    }
    UniqueHandle limited(linked.LinkedToken);
    const auto integrity = [](HANDLE of) -> DWORD {
        BYTE buffer[64] = {};
        DWORD length = 0;
        if (!GetTokenInformation(of, TokenIntegrityLevel, buffer, sizeof(buffer), &length)) return 0;
        PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
        const UCHAR count = *GetSidSubAuthorityCount(sid);
        return count == 0 ? 0 : *GetSidSubAuthority(sid, count - 1);
    };
    return integrity(limited.Get()) < integrity(token.Get()) || integrity(token.Get()) == 0
               ? OwnUser::TrustedBehindHighLabel
               : OwnUser::Trusted;
}

bool LetsUntrustedChange(PSECURITY_DESCRIPTOR descriptor, FolderChange change, OwnUser ownUser) {
    if (descriptor == nullptr) return true;
    const bool highLabel = HasHighNoWriteUpLabel(descriptor);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // An owner may always rewrite the access list.
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr ||
        !IsTrustedTrustee(owner, ownUser, highLabel)) {
        return true;
    }
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return true;
    if (!present || dacl == nullptr) return true;  // no list: everyone may do anything
    const ACCESS_MASK rights = change == FolderChange::Replace ? REPLACING_RIGHTS : REPLACING_RIGHTS | ADDING_RIGHTS;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return true;
        // An entry only for what is created inside does not apply here.
        if ((static_cast<ACE_HEADER*>(entry)->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        const Allowing allowing = AllowingEntry(entry);
        if (!allowing.allows || (allowing.mask & rights) == 0) continue;
        if (allowing.sid == nullptr) return true;
        if (StandsForTheOwner(allowing.sid) || IsTrustedTrustee(allowing.sid, ownUser, highLabel)) continue;
        return true;
    }
    return false;
}

bool StandardUsersCanRedirect(const std::wstring& folder) {
    const size_t rootLength = RootLength(folder);
    if (rootLength == 0) return true;
    const OwnUser ownUser = OwnUserOfThisProcess();
    std::wstring root = folder.substr(0, rootLength);
    AddSeparator(root);
    if (UntrustedCanChange(root, FolderChange::Replace, ownUser)) return true;
    // Each folder below the root, from the top down, also those above a
    // volume mounted on a folder: replacing one of them redirects the rest.
    for (size_t start = rootLength; start < folder.size();) {
        size_t end = folder.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = folder.size();
        if (end > start && UntrustedCanChange(folder.substr(0, end), FolderChange::ReplaceOrAdd, ownUser)) return true;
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
    if (object == SecuredObject::FileReadByUsers) text += L"(A;;FR;;;BU)";
    if (IsElevated()) text += std::wstring(L"S:(ML;") + inherit + L";NW;;;HI)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        descriptor_.Reset(descriptor);
    }
}
