/*
 * Tests the security judgements from sys/access.h and removal.h, both on descriptors built in
 * memory and on real folders. LetsUntrustedChange receives descriptors that Descriptor assembles
 * from SDDL, with a null access list or an extra entry built byte by byte by Entry when a row asks
 * for it. OwnSidText gives the running account's SID, so rows that splice it in match whoever runs
 * the tests. PrivateSecurity's log descriptor is read back entry by entry.
 * StandardUsersCanRedirect runs on scratch folders whose exact names, lengths and junctions are
 * set up first, and IsTrustedFileOwner on fixed SIDs.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "removal.h"
#include "support.h"
#include "sys/access.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/paths.h"

namespace {

// Empty on any failure, and callers assert that it is not. The 256-byte buffer holds a TOKEN_USER
// followed by the SID it points to.
std::wstring OwnSidText() {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out())) return L"";
    BYTE user[256] = {};
    DWORD size = 0;
    if (!GetTokenInformation(token.Get(), TokenUser, user, sizeof(user), &size)) return L"";
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) return L"";
    // The returned string is built from text before held frees it.
    LocalMemory held(text);
    return text;
}

// An allowing entry of a kind that SDDL does not spell out everywhere:
// built byte by byte, as the system stores it.
enum class Kind { None, Callback, Object, CallbackObject };

// The layout is ACE_HEADER, then mask, then for the object kinds a flags word and one or two
// GUIDs, then the SID, then for the callback kinds four condition bytes. Callback with "BU", a
// 16-byte SID, makes 4 + 4 + 16 + 4 = 28 bytes; Object with "BU" makes 4 + 4 + 4 + 16 + 16 = 44. A
// SID text that does not parse gives an empty entry.
std::vector<BYTE> Entry(Kind kind, const wchar_t* sidText, ACCESS_MASK mask) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(sidText, &sid)) return {};
    LocalMemory held(sid);
    const DWORD sidSize = GetLengthSid(sid);
    const GUID type = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    const BYTE condition[4] = {'a', 'r', 't', 'x'};
    // Room for the header and the mask comes first; the header is filled in last, once the total
    // size is known.
    std::vector<BYTE> entry(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK));
    std::memcpy(entry.data() + sizeof(ACE_HEADER), &mask, sizeof(mask));
    const auto append = [&entry](const void* data, size_t size) {
        const BYTE* bytes = static_cast<const BYTE*>(data);
        entry.insert(entry.end(), bytes, bytes + size);
    };
    BYTE aceType = 0;
    if (kind == Kind::Object || kind == Kind::CallbackObject) {
        // The first has the object type only, the second both GUIDs.
        const DWORD flags = kind == Kind::Object ? ACE_OBJECT_TYPE_PRESENT
                                                 : ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT;
        append(&flags, sizeof(flags));
        append(&type, sizeof(type));
        // The same GUID serves as both the object type and the inherited object type.
        if (kind == Kind::CallbackObject) append(&type, sizeof(type));
        aceType = kind == Kind::Object ? ACCESS_ALLOWED_OBJECT_ACE_TYPE : ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
    } else {
        aceType = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    }
    append(sid, sidSize);
    if (kind == Kind::Callback || kind == Kind::CallbackObject) append(condition, sizeof(condition));
    auto* header = reinterpret_cast<ACE_HEADER*>(entry.data());
    header->AceType = aceType;
    header->AceFlags = 0;
    // AceSize covers every appended byte; the system finds the next entry in a list by this size.
    header->AceSize = static_cast<WORD>(entry.size());
    return entry;
}

// A descriptor from SDDL, with one more allowing entry at the end of its
// access list when asked.
class Descriptor {
public:
    // A null access list (which not every SDDL parser makes) when asked.
    Descriptor(const std::wstring& sddl, const std::vector<BYTE>& extra, bool nullList) {
        PSECURITY_DESCRIPTOR parsed = nullptr;
        // A parse failure leaves descriptor_ null, and the test asserts against that.
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &parsed, nullptr)) {
            return;
        }
        parsed_.Reset(parsed);
        // Builds an absolute descriptor with the parsed owner and an access list that is present
        // but null. The owner points into parsed_, which is why parsed_ is kept as a member.
        if (nullList) {
            PSID owner = nullptr;
            BOOL defaulted = FALSE;
            if (GetSecurityDescriptorOwner(parsed, &owner, &defaulted) &&
                InitializeSecurityDescriptor(&absolute_, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorOwner(&absolute_, owner, FALSE) &&
                SetSecurityDescriptorDacl(&absolute_, TRUE, nullptr, FALSE)) {
                descriptor_ = &absolute_;
            }
            return;
        }
        // With no extra entry, the parsed self-relative descriptor is used as it is.
        if (extra.empty()) {
            descriptor_ = parsed;
            return;
        }
        PSID owner = nullptr;
        PACL dacl = nullptr, sacl = nullptr;
        BOOL present = FALSE, defaulted = FALSE;
        GetSecurityDescriptorOwner(parsed, &owner, &defaulted);
        GetSecurityDescriptorDacl(parsed, &present, &dacl, &defaulted);
        BOOL saclPresent = FALSE;
        GetSecurityDescriptorSacl(parsed, &saclPresent, &sacl, &defaulted);
        // The byte count of the existing entries, zero when the SDDL has no list. The buffer adds
        // room for the extra entry plus 8 spare bytes.
        const DWORD entries = dacl == nullptr ? 0 : dacl->AclSize - sizeof(ACL);
        acl_.resize(sizeof(ACL) + entries + extra.size() + 8);
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        // ACL_REVISION_DS is the revision that allows object entries.
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION_DS)) return;
        void* first = nullptr;
        // Copies every existing entry in one call, from the first one to the end of the old list,
        // keeping their order; MAXDWORD appends at the end.
        if (dacl != nullptr && dacl->AceCount > 0 && GetAce(dacl, 0, &first) &&
            !AddAce(acl, ACL_REVISION_DS, MAXDWORD, first,
                    static_cast<DWORD>(reinterpret_cast<BYTE*>(dacl) + dacl->AclSize - static_cast<BYTE*>(first)))) {
            return;
        }
        // The extra entry therefore comes after every parsed entry.
        if (!AddAce(acl, ACL_REVISION_DS, MAXDWORD, const_cast<BYTE*>(extra.data()),
                    static_cast<DWORD>(extra.size()))) {
            return;
        }
        // The SACL is carried over only when present, so a mandatory label written in the SDDL
        // still counts.
        if (!InitializeSecurityDescriptor(&absolute_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&absolute_, owner, FALSE) ||
            !SetSecurityDescriptorDacl(&absolute_, TRUE, acl, FALSE) ||
            (saclPresent && !SetSecurityDescriptorSacl(&absolute_, TRUE, sacl, FALSE))) {
            return;
        }
        descriptor_ = &absolute_;
    }
    // Null when any step failed. Otherwise it is the parsed descriptor or absolute_, whose owner,
    // lists and label all point into this object's members.
    PSECURITY_DESCRIPTOR Get() const { return descriptor_; }

private:
    LocalMemory parsed_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR absolute_ = {};
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

// Who counts as able to change a folder on the way to a path that the
// system resolves again later, by the folder's descriptor alone.
TEST(LetsUntrustedChange, DescriptorCases) {
    // The own-user rows splice this SID into their SDDL.
    const std::wstring me = OwnSidText();
    ASSERT_FALSE(me.empty());
    // The same bits as the 0x6 in the Users rows: FILE_ADD_FILE and FILE_ADD_SUBDIRECTORY.
    const ACCESS_MASK ADD = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
    const std::vector<BYTE> none;
    const auto Replace = FolderChange::Replace;
    const auto Below = FolderChange::ReplaceOrAdd;
    // In the Twin rows, an entry or ownership for the own user is judged untrusted unless a High
    // or System label refuses writing up; in the Alone rows it is trusted.
    const auto Twin = OwnUser::TrustedBehindHighLabel;
    const auto Alone = OwnUser::Trusted;
    // Each row gives a description, the SDDL, an optional raw entry appended to the list, the
    // change asked about, how the own user counts, the expected verdict, and whether the list is
    // present but null. The two Users rows differ only in the change: adding entries counts for
    // ReplaceOrAdd and not for Replace. An entry marked inherit-only (IO) counts for nothing,
    // while one marked inherited (ID) counts.
    const struct {
        const char* what;
        std::wstring sddl;
        std::vector<BYTE> extra;
        FolderChange change;
        OwnUser ownUser;
        bool untrusted;
        bool nullList = false;
    } cases[] = {
        {"SYSTEM and Administrators only", L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)", none, Below, Twin, false},
        {"Everyone may read only", L"O:BAD:(A;;FA;;;SY)(A;;FR;;;WD)", none, Below, Twin, false},
        {"Everyone may delete what is inside", L"O:BAD:(A;;FA;;;SY)(A;;0x40;;;WD)", none, Below, Twin, true},
        {"Users may add entries below the root", L"O:BAD:(A;;FA;;;SY)(A;;0x6;;;BU)", none, Below, Twin, true},
        {"Users may add entries to the root", L"O:BAD:(A;;FA;;;SY)(A;;0x6;;;BU)", none, Replace, Twin, false},
        {"an untrusted owner", L"O:WDD:(A;;FA;;;SY)", none, Below, Alone, true},
        {"a null access list", L"O:BA", none, Below, Alone, true, true},
        {"no access list at all", L"O:BA", none, Below, Alone, true},
        {"a callback entry lets Users change", L"O:BAD:(A;;FA;;;SY)", Entry(Kind::Callback, L"BU", FILE_ALL_ACCESS),
         Below, Twin, true},
        {"a callback entry for SYSTEM", L"O:BAD:(A;;FA;;;SY)", Entry(Kind::Callback, L"SY", FILE_ALL_ACCESS), Below,
         Twin, false},
        {"an object entry lets Users delete", L"O:BAD:(A;;FA;;;SY)", Entry(Kind::Object, L"BU", DELETE), Below, Twin,
         true},
        {"an object entry lets Users only read", L"O:BAD:(A;;FA;;;SY)", Entry(Kind::Object, L"BU", FILE_GENERIC_READ),
         Below, Twin, false},
        {"a callback object entry lets Everyone add", L"O:BAD:(A;;FA;;;SY)", Entry(Kind::CallbackObject, L"WD", ADD),
         Below, Twin, true},
        {"own user, beside a limited twin, no label", L"O:BAD:(A;;FA;;;" + me + L")", none, Below, Twin, true},
        {"own user, beside a limited twin, High label without write up", L"O:BAD:(A;;FA;;;" + me + L")S:(ML;;NW;;;HI)",
         none, Below, Twin, false},
        {"own user, beside a limited twin, System label without write up",
         L"O:BAD:(A;;FA;;;" + me + L")S:(ML;;NW;;;SI)", none, Below, Twin, false},
        {"own user, beside a limited twin, Medium label", L"O:BAD:(A;;FA;;;" + me + L")S:(ML;;NW;;;ME)", none, Below,
         Twin, true},
        {"own user, beside a limited twin, High label that only refuses reading up",
         L"O:BAD:(A;;FA;;;" + me + L")S:(ML;;NR;;;HI)", none, Below, Twin, true},
        {"own user as owner, beside a limited twin, no label", L"O:" + me + L"D:(A;;FA;;;SY)", none, Below, Twin, true},
        {"own user as owner, beside a limited twin, High label", L"O:" + me + L"D:(A;;FA;;;SY)S:(ML;;NW;;;HI)", none,
         Below, Twin, false},
        {"own user, nobody runs as it with less integrity", L"O:" + me + L"D:(A;;FA;;;" + me + L")", none, Below, Alone,
         false},
        {"CREATOR OWNER, the owner trusted", L"O:BAD:(A;;FA;;;SY)(A;;FA;;;CO)", none, Below, Twin, false},
        {"Everyone, for what is created inside only", L"O:BAD:(A;;FA;;;SY)(A;OICIIO;FA;;;WD)", none, Below, Twin,
         false},
        {"Everyone, inherited from above", L"O:BAD:(A;;FA;;;SY)(A;ID;FA;;;WD)", none, Below, Twin, true},
        {"Everyone, all by the generic right", L"O:BAD:(A;;FA;;;SY)(A;;GA;;;WD)", none, Replace, Twin, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each row; a null descriptor means parsing or assembly failed, and the
        // row stops the test there.
        const Descriptor descriptor(c.sddl, c.extra, c.nullList);
        ASSERT_NE(descriptor.Get(), nullptr) << Narrow(c.sddl);
        EXPECT_EQ(LetsUntrustedChange(descriptor.Get(), c.change, c.ownUser), c.untrusted) << Narrow(c.sddl);
    }
}

// The log's descriptor: Users may read it, nobody but the trusted may change
// it, and it takes nothing from the folder it is made in.
TEST(PrivateSecurity, ALogFileIsReadByUsersAndChangedByTheTrustedOnly) {
    const PrivateSecurity security(SecuredObject::FileReadByUsers);
    ASSERT_TRUE(security.Valid());
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(security.Descriptor(), &control, &revision));
    // SE_DACL_PROTECTED keeps the folder's inheritable entries out of the log's list.
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(security.Descriptor(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);
    std::vector<std::string> trustees;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // No flags means the entries neither came from a parent nor pass on to anything.
        EXPECT_EQ(allowed->Header.AceFlags, 0);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        wchar_t* text = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(sid, &text));
        LocalMemory held(text);
        // The running account shows as "this user", so the expected list is the same on every
        // account.
        const std::wstring name = text == OwnSidText() ? L"this user" : text;
        // Masks are compared exactly; any other mask shows as "other".
        const bool full = allowed->Mask == FILE_ALL_ACCESS;
        const bool read = allowed->Mask == FILE_GENERIC_READ;
        trustees.push_back(Narrow(name) + (full ? " full" : read ? " read" : " other"));
    }
    // Order is checked too: SYSTEM, Administrators and this user with full access, then Users with
    // reading only.
    EXPECT_EQ(trustees,
              (std::vector<std::string>{"S-1-5-18 full", "S-1-5-32-544 full", "this user full", "S-1-5-32-545 read"}));
}

// The judgement reads the folder it is given: "a." is not "a", which the
// ordinary form of its path reaches instead. Paths beyond MAX_PATH are
// judged, not refused for want of a descriptor.
TEST(StandardUsersCanRedirect, JudgesTheFolderByItsExactName) {
    ScratchFolder scratch;
    // The scratch folder has to start private, so that each true verdict below comes from a folder
    // this test opened.
    ASSERT_FALSE(StandardUsersCanRedirect(scratch.Path())) << "the scratch folder is open to others";
    std::wstring deep = scratch.Path();
    // Three 100-character levels under the temporary folder take the path past MAX_PATH.
    for (wchar_t c : {L'x', L'y', L'z'}) {
        deep = JoinPath(deep, std::wstring(100, c));
        ASSERT_EQ(MakeDir(deep), MakeDirOutcome::Made);
    }
    const std::wstring deepOpen = JoinPath(deep, L"open");
    // In each pair one folder is opened and its namesake stays private: "a." is open and "a"
    // private, "b." is private and "b" open.
    const std::wstring dottedOpen = scratch / L"a.", plainPrivate = scratch / L"a";
    const std::wstring dottedPrivate = scratch / L"b.", plainOpen = scratch / L"b";
    for (const std::wstring& folder : {deepOpen, dottedOpen, plainPrivate, dottedPrivate, plainOpen}) {
        ASSERT_EQ(MakeDir(folder), MakeDirOutcome::Made) << Narrow(folder);
    }
    for (const std::wstring& folder : {deepOpen, dottedOpen, plainOpen}) {
        std::wstring exact;
        // OpenToEveryone gets the exact long form, so the dotted folder itself is opened and not
        // its plain namesake.
        ASSERT_TRUE(MakeLongPath(folder, exact));
        ASSERT_TRUE(OpenToEveryone(exact)) << Narrow(folder);
    }

    const struct {
        const char* what;
        std::wstring folder;
        bool redirectable;
    } cases[] = {
        {"a folder ending in a dot that everyone may change, beside a private namesake", dottedOpen, true},
        {"a private folder ending in a dot, beside a namesake everyone may change", dottedPrivate, false},
        {"a private folder beyond MAX_PATH", deep, false},
        {"a folder beyond MAX_PATH that everyone may change", deepOpen, true},
    };
    // Judging "a" in place of "a.", or "b" in place of "b.", would flip both of the first two
    // rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StandardUsersCanRedirect(c.folder), c.redirectable);
    }
}

// A log on a network share that this computer's SYSTEM wrote in an earlier
// run is owned by the computer's domain account: trusted there, and only
// there; a stranger's file is trusted nowhere.
TEST(IsTrustedFileOwner, TheComputersAccountOnlyOnARemoteShare) {
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros work only in functions that
    // return void. The parsed SID is handed to a LocalMemory, which frees it.
    const auto sid = [](const std::wstring& text) {
        PSID made = nullptr;
        EXPECT_TRUE(ConvertStringSidToSidW(text.c_str(), &made)) << Narrow(text);
        return LocalMemory(made);
    };
    // The three account SIDs share a domain part and differ only in the last number, so the other
    // computer and the stranger belong to the computer's own domain.
    const LocalMemory computer = sid(L"S-1-5-21-1004336348-1177238915-682003330-1105");
    const LocalMemory otherComputer = sid(L"S-1-5-21-1004336348-1177238915-682003330-1106");
    const LocalMemory stranger = sid(L"S-1-5-21-1004336348-1177238915-682003330-1001");
    const LocalMemory system = sid(L"S-1-5-18");
    const LocalMemory own = sid(OwnSidText());
    const struct {
        const char* what;
        PSID owner;
        PSID computerAccount;
        bool remote;
        bool trusted;
    } cases[] = {
        {"the computer's account on a share", computer.Get(), computer.Get(), true, true},
        {"the computer's account on a local disk", computer.Get(), computer.Get(), false, false},
        {"the computer's account on a share, no domain known", computer.Get(), nullptr, true, false},
        {"another computer's account on a share", otherComputer.Get(), computer.Get(), true, false},
        {"a stranger on a share", stranger.Get(), computer.Get(), true, false},
        {"a stranger on a local disk", stranger.Get(), computer.Get(), false, false},
        {"SYSTEM on a local disk", system.Get(), nullptr, false, true},
        {"this user on a share", own.Get(), computer.Get(), true, true},
        {"no owner", nullptr, computer.Get(), true, false},
    };
    // A computer account is trusted only on a remote share, and only when it equals
    // computerAccount. SYSTEM and this user need no computer account, and a null owner is not
    // trusted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsTrustedFileOwner(c.owner, c.computerAccount, c.remote), c.trusted);
    }
}

// An administrator's junction on the way is judged as the junction, by its
// own access list, not by the private folder it leads to. Where a link opens
// as its target whatever the flags say (Wine), its own list is out of reach
// and the path counts as redirectable; the private folder reached by its
// own path does not.
TEST(StandardUsersCanRedirect, ALinkOnTheWayIsJudgedAsTheLinkItself) {
    ScratchFolder scratch;
    const std::wstring target = scratch / L"D-Apps-Zelvox";
    const std::wstring link = scratch / L"Zelvox";
    ASSERT_EQ(MakeDir(target), MakeDirOutcome::Made);
    ASSERT_TRUE(MakeFolderLink(link, target));
    // Declared after scratch, so it is destroyed first and removes the link before the tree with
    // its target goes. The EXPECT reports a link that could not be removed.
    struct LinkRemover {
        std::wstring link;
        ~LinkRemover() { EXPECT_TRUE(RemoveFolderLink(link)); }
    } beforeItsTarget{link};
    // The target, reached by its own path, is private.
    EXPECT_FALSE(StandardUsersCanRedirect(target));

    // FILE_FLAG_OPEN_REPARSE_POINT asks for the junction itself, and FILE_FLAG_BACKUP_SEMANTICS
    // lets a folder be opened. WRITE_DAC lets the same handle take a new list further down.
    UniqueHandle itself(CreateFileW(link.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ASSERT_TRUE(itself);
    FILE_ATTRIBUTE_TAG_INFO held = {};
    ASSERT_TRUE(GetFileInformationByHandleEx(itself.Get(), FileAttributeTagInfo, &held, sizeof(held)));
    // If the open handle has no reparse attribute, it holds the target, so the junction's own list
    // cannot be read through it.
    if ((held.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        EXPECT_TRUE(StandardUsersCanRedirect(link)) << "the link's own list cannot be read here";
        EXPECT_TRUE(StandardUsersCanRedirect(link + L"\\sub")) << "nor below it";
        return;
    }
    // The link's own list, private as its folder's: the path holds.
    EXPECT_FALSE(StandardUsersCanRedirect(link));
    // Open to every user, as one made in the root of a drive: it does not,
    // however private its target stays.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Everyone gets full access, next to SYSTEM and Administrators.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)(A;;FA;;;SY)(A;;FA;;;BA)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    LocalMemory heldDescriptor(descriptor);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    // Only the DACL changes; the owner stays, and so does the target's own list.
    ASSERT_EQ(SetSecurityInfo(itself.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(StandardUsersCanRedirect(link));
    // The target's own path still holds, because only the junction's list was opened.
    EXPECT_FALSE(StandardUsersCanRedirect(target));
}
