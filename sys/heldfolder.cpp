#include "sys/heldfolder.h"

#include <winternl.h>

#include <cstring>
#include <utility>

#include "sys/access.h"
#include "sys/filesys.h"
#include "sys/libraries.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

constexpr NTSTATUS STATUS_NO_SUCH_FILE_ = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID_ = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND_ = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION_ = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND_ = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS STATUS_DELETE_PENDING_ = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY_ = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS STATUS_NOT_A_DIRECTORY_ = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED_ = static_cast<NTSTATUS>(0xC0000002);

constexpr ACCESS_MASK WALK_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
constexpr ACCESS_MASK REMOVE_ACCESS = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
// Others may read and write, not delete or rename, what is held: on Windows
// a folder held on the way cannot be swapped for another while it is used.
constexpr ULONG HOLD_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG ALL_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr size_t LISTING_BYTES = 64 * 1024;
// Names a unique folder tries before it gives up: far more than anyone
// could take beforehand without being noticed.
constexpr uint32_t CREATE_CANDIDATES = 100000;

CheckedEntryHook checkedEntryHook = nullptr;

// The native calls, from the system's own ntdll, which is always loaded;
// its import library would also bring in its copies of C runtime calls.
const auto nativeCreateFile = SystemFunction<decltype(&NtCreateFile)>(GetModuleHandleW(L"ntdll"), "NtCreateFile");
const auto nativeQueryObject = SystemFunction<decltype(&NtQueryObject)>(GetModuleHandleW(L"ntdll"), "NtQueryObject");
const auto nativeSetInformation =
    SystemFunction<decltype(&NtSetInformationFile)>(GetModuleHandleW(L"ntdll"), "NtSetInformationFile");
const auto nativeStatusToError =
    SystemFunction<decltype(&RtlNtStatusToDosError)>(GetModuleHandleW(L"ntdll"), "RtlNtStatusToDosError");
constexpr auto FILE_RENAME_INFORMATION_CLASS = static_cast<FILE_INFORMATION_CLASS>(10);

void Checked(const std::wstring& path) {
    if (checkedEntryHook != nullptr) checkedEntryHook(path);
}

bool Succeeded(NTSTATUS status) { return status >= 0; }

bool NamesNothing(NTSTATUS status) {
    return status == STATUS_OBJECT_NAME_NOT_FOUND_ || status == STATUS_OBJECT_PATH_NOT_FOUND_ ||
           status == STATUS_NO_SUCH_FILE_ || status == STATUS_DELETE_PENDING_ || status == STATUS_OBJECT_NAME_INVALID_;
}

// Opens a name relative to a held folder. The last step is never followed:
// a link is opened as the link (where the system can; Wine opens its target).
NTSTATUS OpenRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
                      ULONG options, PSECURITY_DESCRIPTOR security, UniqueHandle& out) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.data());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, security);
    IO_STATUS_BLOCK status = {};
    HANDLE handle = nullptr;
    if (nativeCreateFile == nullptr) return STATUS_NOT_IMPLEMENTED_;
    const NTSTATUS result =
        nativeCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, sharing,
                         disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (Succeeded(result)) out.Reset(handle);
    return result;
}

// The system's name for what the handle holds, in its native form. On
// Wine, a handle opened on a link names the link's target. (Wine's
// GetFinalPathNameByHandleW gives nothing for names beyond MAX_PATH.)
std::wstring SystemName(HANDLE handle) {
    if (nativeQueryObject == nullptr) return L"";
    // The longest name there is, and the structure before it.
    std::vector<BYTE> buffer(sizeof(OBJECT_NAME_INFORMATION) + 0x10000);
    ULONG length = 0;
    if (!Succeeded(nativeQueryObject(handle, ObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                                     &length))) {
        return L"";
    }
    const UNICODE_STRING& name = reinterpret_cast<OBJECT_NAME_INFORMATION*>(buffer.data())->Name;
    return std::wstring(name.Buffer, name.Length / sizeof(wchar_t));
}

// Whether the system's name for the child is the parent's with the name
// that was opened added: a link opened as its target (Wine) is named as the
// target, even one beside it. Wine also names an entry without the dots
// and blanks that end its name.
bool NamedAsOpened(const std::wstring& child, std::wstring parent, const std::wstring& name) {
    if (parent.empty()) return false;
    if (parent.back() != L'\\') parent += L'\\';
    if (SameName(child, parent + name)) return true;
    const size_t kept = name.find_last_not_of(L". ");
    return kept != std::wstring::npos && kept + 1 < name.size() && SameName(child, parent + name.substr(0, kept + 1));
}

DWORD AttributesOf(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return INVALID_FILE_ATTRIBUTES;
    return tag.FileAttributes;
}

// Marks the object for deletion when its last handle closes. A read-only
// object first loses that attribute, through the same handle.
bool DeleteThrough(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition))) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic)) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    // Times of zero are left as they are.
    FILE_BASIC_INFO change = {};
    change.FileAttributes = basic.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &change, sizeof(change)) &&
           SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition));
}

EntryRemoval Removal(RemoveOutcome outcome, bool isFolder) {
    EntryRemoval removal;
    removal.outcome = outcome;
    removal.isFolder = isFolder;
    return removal;
}

// A folder entry, or a link to a folder: checked on its handle like a
// folder on the way, then deleted through that handle.
EntryRemoval RemoveFolderEntry(const HeldFolder& folder, const std::wstring& name) {
    HeldFolder child;
    const OpenOutcome opened = folder.OpenChild(name, FolderUse::Remove, child);
    // A link is no folder to enter, but it is an entry to remove.
    if (opened == OpenOutcome::Missing) return Removal(RemoveOutcome::Missing, true);
    if (opened == OpenOutcome::Refused && !child.Valid()) return Removal(RemoveOutcome::Refused, true);
    return Removal(DeleteThrough(child.Handle()) ? RemoveOutcome::Removed : RemoveOutcome::Kept, true);
}

struct Listed {
    std::wstring name;
    DWORD attributes;
};

// Every entry of a held folder but "." and "..".
std::vector<Listed> List(HANDLE folder) {
    std::vector<Listed> entries;
    std::vector<BYTE> buffer(LISTING_BYTES);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        kind = FileIdBothDirectoryInfo;
        for (size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") entries.push_back({std::move(name), entry->FileAttributes});
            if (entry->NextEntryOffset == 0) break;
            offset += entry->NextEntryOffset;
        }
    }
    return entries;
}

// Renames a file by its handle: the name relative to the root folder's
// handle, or a native path without one. Through the native call, which
// takes the folder's handle on every system (Wine's Win32 call fails with
// one); a failure is the last error.
bool RenameByHandle(HANDLE file, HANDLE root, const std::wstring& name, bool replace) {
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = root;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    name.copy(rename->FileName, name.size());
    if (nativeSetInformation == nullptr || nativeStatusToError == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    IO_STATUS_BLOCK status = {};
    const NTSTATUS result =
        nativeSetInformation(file, &status, rename, static_cast<ULONG>(buffer.size()), FILE_RENAME_INFORMATION_CLASS);
    if (Succeeded(result)) return true;
    SetLastError(nativeStatusToError(result));
    return false;
}

// What one try of a unique name came to.
enum class NameAttempt { Took, Taken, Failed };

// Tries "<base><process id>.<number><extension>", number after number. In a
// folder that others may write, any number of the names could have been
// taken beforehand: each is tried by acting on it, never by looking first,
// and a taken one only moves on to the next number.
template <typename Try>
bool TakeUniqueName(const std::wstring& base, const wchar_t* extension, Try attempt) {
    const uint32_t first = FirstUniqueNumber();
    for (uint32_t i = 0; i < CREATE_CANDIDATES; ++i) {
        std::wstring name;
        FormatText(name, L"%s%u.%u%s", base, GetCurrentProcessId(), first + i, extension);
        const NameAttempt outcome = attempt(name);
        if (outcome != NameAttempt::Taken) return outcome == NameAttempt::Took;
    }
    return false;
}

}  // namespace

FileIdentity IdentityOf(HANDLE object) {
    FileIdentity identity;
    FILE_ID_INFO info = {};
    // Some systems answer without the volume: the older call then serves.
    if (GetFileInformationByHandleEx(object, FileIdInfo, &info, sizeof(info)) && info.VolumeSerialNumber != 0) {
        identity.known = true;
        identity.volume = info.VolumeSerialNumber;
        identity.id = info.FileId;
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION older = {};
    if (!GetFileInformationByHandle(object, &older)) return identity;
    identity.known = true;
    identity.volume = older.dwVolumeSerialNumber;
    const ULONGLONG index = (static_cast<ULONGLONG>(older.nFileIndexHigh) << 32) | older.nFileIndexLow;
    memcpy(identity.id.Identifier, &index, sizeof(index));
    return identity;
}

bool SameObject(const FileIdentity& first, const FileIdentity& second) {
    return first.known && second.known && first.volume == second.volume &&
           memcmp(&first.id, &second.id, sizeof(first.id)) == 0;
}

HeldFolder::HeldFolder(UniqueHandle handle, std::wstring path)
    : handle_(std::move(handle)), path_(std::move(path)), systemName_(SystemName(handle_.Get())) {}

HeldFolder HeldFolder::Open(const std::wstring& path) {
    UniqueHandle handle = OpenFolderHandle(path, WALK_ACCESS, ALL_SHARING);
    if (!handle) return HeldFolder();
    HeldFolder folder(std::move(handle), path);
    // Without the system's name nothing below could be proven inside it.
    if (folder.systemName_.empty()) return HeldFolder();
    return folder;
}

HeldFolder HeldFolder::OpenEachStep(const std::wstring& path) { return Walk(path, nullptr); }

HeldFolder HeldFolder::MakeEachStep(const std::wstring& path, const PrivateSecurity& last) {
    return last.Valid() ? Walk(path, &last) : HeldFolder();
}

HeldFolder HeldFolder::Walk(const std::wstring& path, const PrivateSecurity* lastMade) {
    const size_t rootLength = RootLength(path);
    if (rootLength == 0) return HeldFolder();
    std::wstring root = path.substr(0, rootLength);
    AddSeparator(root);
    HeldFolder folder = Open(root);
    for (size_t start = rootLength; folder.Valid() && start < path.size();) {
        size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start) {
            const std::wstring name = path.substr(start, end - start);
            HeldFolder child;
            if (lastMade == nullptr) {
                if (folder.OpenChild(name, FolderUse::Walk, child) != OpenOutcome::Opened) return HeldFolder();
            } else {
                const bool isLast = path.find_first_not_of(L"\\/", end) == std::wstring::npos;
                if (!folder.OpenOrMakeChild(name, isLast ? lastMade->Descriptor() : nullptr, child)) {
                    return HeldFolder();
                }
            }
            folder = std::move(child);
        }
        start = end + 1;
    }
    return folder;
}

OpenOutcome HeldFolder::OpenAsNamed(const std::wstring& path, HeldFolder& folder) {
    folder = OpenEachStep(FullPathOf(path));
    if (folder.Valid()) return OpenOutcome::Opened;
    if (GetAttributes(path) == INVALID_FILE_ATTRIBUTES) return OpenOutcome::Missing;
    LogLine(L"file", L"refused " + path + L": a link on the way leads elsewhere");
    return OpenOutcome::Refused;
}

OpenOutcome HeldFolder::OpenChild(const std::wstring& name, FolderUse use, HeldFolder& child) const {
    child = HeldFolder();
    if (!Valid() || !IsPlainName(name)) return OpenOutcome::Refused;
    const ACCESS_MASK access = use == FolderUse::Remove ? WALK_ACCESS | REMOVE_ACCESS : WALK_ACCESS;
    UniqueHandle handle;
    const NTSTATUS status =
        OpenRelative(handle_.Get(), name, access, HOLD_SHARING, FILE_OPEN, FILE_DIRECTORY_FILE, nullptr, handle);
    if (NamesNothing(status) || status == STATUS_NOT_A_DIRECTORY_) return OpenOutcome::Missing;
    if (!Succeeded(status)) return OpenOutcome::Refused;
    HeldFolder opened(std::move(handle), JoinPath(path_, name));
    // Where links open as their targets (Wine), only the name tells.
    if (!NamedAsOpened(opened.systemName_, systemName_, name)) return OpenOutcome::Refused;
    const DWORD attributes = AttributesOf(opened.Handle());
    if (attributes == INVALID_FILE_ATTRIBUTES) return OpenOutcome::Refused;
    Checked(opened.path_);
    child = std::move(opened);
    // The link itself, held: never entered, but removable as the link.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return OpenOutcome::Refused;
    return OpenOutcome::Opened;
}

bool HeldFolder::CreateUniqueFolder(const std::wstring& base, const PrivateSecurity& security,
                                    HeldFolder& child) const {
    child = HeldFolder();
    if (!Valid() || !security.Valid()) return false;
    return TakeUniqueName(base, L"", [&](const std::wstring& name) {
        UniqueHandle handle;
        // Held for walking only: a handle with delete access would keep others
        // from opening the folder at all (a new process, to run in it).
        const NTSTATUS status = OpenRelative(handle_.Get(), name, WALK_ACCESS, HOLD_SHARING, FILE_CREATE,
                                             FILE_DIRECTORY_FILE, security.Descriptor(), handle);
        if (Succeeded(status)) {
            const std::wstring path = JoinPath(path_, name);
            LogLine(L"file", L"created folder " + path);
            child = HeldFolder(std::move(handle), path);
            return NameAttempt::Took;
        }
        const bool taken = status == STATUS_OBJECT_NAME_COLLISION_ || status == STATUS_DELETE_PENDING_;
        return taken ? NameAttempt::Taken : NameAttempt::Failed;
    });
}

bool HeldFolder::MakeChildFolder(const std::wstring& name) const {
    HeldFolder child;
    return OpenOrMakeChild(name, nullptr, child);
}

bool HeldFolder::OpenOrMakeChild(const std::wstring& name, PSECURITY_DESCRIPTOR security, HeldFolder& child) const {
    const OpenOutcome opened = OpenChild(name, FolderUse::Walk, child);
    if (opened != OpenOutcome::Missing) return opened == OpenOutcome::Opened;
    UniqueHandle made;
    const NTSTATUS status =
        OpenRelative(handle_.Get(), name, WALK_ACCESS, HOLD_SHARING, FILE_CREATE, FILE_DIRECTORY_FILE, security, made);
    // Made by someone else in the meantime: taken only as OpenChild takes
    // what was there.
    if (status == STATUS_OBJECT_NAME_COLLISION_) return OpenChild(name, FolderUse::Walk, child) == OpenOutcome::Opened;
    if (!Succeeded(status)) return false;
    HeldFolder folder(std::move(made), JoinPath(path_, name));
    LogLine(L"file", L"created folder " + folder.path_);
    // Held from its making without delete sharing, so it is still the
    // folder made; the name is checked as for every folder opened.
    if (!NamedAsOpened(folder.systemName_, systemName_, name)) return false;
    Checked(folder.path_);
    child = std::move(folder);
    return true;
}

bool HeldFolder::OpenOrCreateFile(const std::wstring& name, ACCESS_MASK access, ULONG sharing,
                                  const PrivateSecurity& security, UniqueHandle& file) const {
    file.Reset();
    if (!Valid() || !IsPlainName(name) || !security.Valid()) return false;
    UniqueHandle opened;
    if (!Succeeded(OpenRelative(handle_.Get(), name, access, sharing, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE,
                                security.Descriptor(), opened))) {
        return false;
    }
    // Where a link opens as its target (Wine), only the name tells.
    if (!NamedAsOpened(SystemName(opened.Get()), systemName_, name)) return false;
    file = std::move(opened);
    return true;
}

bool HeldFolder::OpenOwnFileToRead(const std::wstring& name, UniqueHandle& file) const {
    file.Reset();
    if (!Valid() || !IsPlainName(name)) return false;
    UniqueHandle opened;
    BY_HANDLE_FILE_INFORMATION information;
    if (!Succeeded(OpenRelative(handle_.Get(), name, GENERIC_READ, ALL_SHARING, FILE_OPEN, FILE_NON_DIRECTORY_FILE,
                                nullptr, opened)) ||
        !NamedAsOpened(SystemName(opened.Get()), systemName_, name) ||
        !GetFileInformationByHandle(opened.Get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || information.nNumberOfLinks != 1) {
        return false;
    }
    file = std::move(opened);
    return true;
}

bool HeldFolder::CreateNewFile(const std::wstring& name, const PrivateSecurity& security, UniqueHandle& file) const {
    file.Reset();
    return security.Valid() && CreateNewFileWith(name, security.Descriptor(), file);
}

bool HeldFolder::CreateNewFile(const std::wstring& name, UniqueHandle& file) const {
    return CreateNewFileWith(name, nullptr, file);
}

bool HeldFolder::CreateNewFileWith(const std::wstring& name, PSECURITY_DESCRIPTOR security, UniqueHandle& file) const {
    file.Reset();
    const bool created = Valid() && IsPlainName(name) &&
                         Succeeded(OpenRelative(handle_.Get(), name, GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                                                FILE_NON_DIRECTORY_FILE, security, file));
    if (created) LogLine(L"file", L"created " + JoinPath(path_, name));
    return created;
}

bool HeldFolder::CreateUniqueFile(const std::wstring& base, UniqueHandle& file, std::wstring& name) const {
    file.Reset();
    name.clear();
    if (!Valid()) return false;
    return TakeUniqueName(base, L"", [&](const std::wstring& candidate) {
        if (!IsPlainName(candidate)) return NameAttempt::Failed;
        const NTSTATUS status = OpenRelative(handle_.Get(), candidate, GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                                             FILE_NON_DIRECTORY_FILE, nullptr, file);
        if (Succeeded(status)) {
            name = candidate;
            return NameAttempt::Took;
        }
        const bool taken = status == STATUS_OBJECT_NAME_COLLISION_ || status == STATUS_DELETE_PENDING_;
        return taken ? NameAttempt::Taken : NameAttempt::Failed;
    });
}

bool HeldFolder::ReplaceEntry(HANDLE file, const std::wstring& name) const {
    return Valid() && IsPlainName(name) && RenameByHandle(file, handle_.Get(), name, true);
}

FileIdentity HeldFolder::Identity() const { return Valid() ? IdentityOf(handle_.Get()) : FileIdentity(); }

bool HeldFolder::RenameToUniqueName(const std::wstring& name, const std::wstring& base, const wchar_t* extension,
                                    std::wstring& newName) const {
    newName.clear();
    if (!Valid() || !IsPlainName(name)) return false;
    UniqueHandle file;
    if (!Succeeded(OpenRelative(handle_.Get(), name, DELETE | FILE_READ_ATTRIBUTES, ALL_SHARING, FILE_OPEN,
                                FILE_NON_DIRECTORY_FILE, nullptr, file)) ||
        !NamedAsOpened(SystemName(file.Get()), systemName_, name)) {
        return false;
    }
    // As for a new folder: a name taken beforehand moves on to the next number.
    return TakeUniqueName(base, extension, [&](const std::wstring& candidate) {
        if (RenameByHandle(file.Get(), handle_.Get(), candidate, false)) {
            LogLine(L"file", L"renamed " + JoinPath(path_, name) + L" to " + JoinPath(path_, candidate));
            newName = candidate;
            return NameAttempt::Took;
        }
        const DWORD error = GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? NameAttempt::Taken : NameAttempt::Failed;
    });
}

namespace {

// What a removal did, as the run's log tells it; an entry that was not there
// and one kept for another try are left to the caller.
EntryRemoval Logged(EntryRemoval removal, const std::wstring& path) {
    if (removal.outcome == RemoveOutcome::Removed) {
        LogLine(L"file", (removal.isFolder ? L"deleted folder " : L"deleted ") + path);
    } else if (removal.outcome == RemoveOutcome::Refused) {
        LogLine(L"file", L"refused " + path + L": a link is on the way, or it lies outside the folder");
    }
    return removal;
}

EntryRemoval RemoveEntryUnlogged(const HeldFolder& folder, const std::wstring& name) {
    if (!folder.Valid() || !IsPlainName(name)) return Removal(RemoveOutcome::Refused, false);
    // Most entries are files, so an entry is opened as a file first; a
    // folder, or a link to one, refuses that and is taken as a folder.
    UniqueHandle file;
    const NTSTATUS status = OpenRelative(folder.Handle(), name, REMOVE_ACCESS, ALL_SHARING, FILE_OPEN,
                                         FILE_NON_DIRECTORY_FILE, nullptr, file);
    if (status == STATUS_FILE_IS_A_DIRECTORY_) return RemoveFolderEntry(folder, name);
    if (NamesNothing(status)) return Removal(RemoveOutcome::Missing, false);
    // In use without delete sharing, or not ours to delete.
    if (!Succeeded(status)) return Removal(RemoveOutcome::Kept, false);
    if (checkedEntryHook != nullptr) Checked(JoinPath(folder.Path(), name));
    if (DeleteThrough(file.Get())) return Removal(RemoveOutcome::Removed, false);
    EntryRemoval kept = Removal(RemoveOutcome::Kept, false);
    kept.file = std::move(file);
    return kept;
}

}  // namespace

EntryRemoval RemoveEntry(const HeldFolder& folder, const std::wstring& name) {
    return Logged(RemoveEntryUnlogged(folder, name), JoinPath(folder.Path(), name));
}

FolderRemover::FolderRemover(const std::wstring& folder) : root_(HeldFolder::Open(folder)) {}

EntryRemoval FolderRemover::Remove(const std::wstring& relativeName) {
    // Folders held for the last entry serve this one as far as the two
    // share their way; the rest are closed, also one that is this entry.
    size_t depth = 0;
    size_t start = 0;
    for (size_t end; (end = relativeName.find(L'\\', start)) != std::wstring::npos; start = end + 1, ++depth) {
        const std::wstring name = relativeName.substr(start, end - start);
        if (depth < chain_.size() && SameName(chain_[depth].name, name)) continue;
        chain_.resize(depth);
        Step step{name, HeldFolder()};
        const OpenOutcome opened =
            (depth == 0 ? root_ : chain_.back().folder).OpenChild(name, FolderUse::Walk, step.folder);
        if (opened != OpenOutcome::Opened) {
            return Logged(
                Removal(opened == OpenOutcome::Missing ? RemoveOutcome::Missing : RemoveOutcome::Refused, false),
                JoinPath(root_.Path(), relativeName));
        }
        chain_.push_back(std::move(step));
    }
    chain_.resize(depth);
    return RemoveEntry(depth == 0 ? root_ : chain_.back().folder, relativeName.substr(start));
}

void RemoveTree(HeldFolder folder) {
    struct Level {
        HeldFolder folder;
        std::vector<Listed> entries;
        size_t next = 0;
    };
    std::vector<Level> levels;
    std::vector<Listed> entries = List(folder.Handle());
    levels.push_back({std::move(folder), std::move(entries)});
    // Depth first, each folder deleted through its own handle once emptied;
    // a list of levels instead of recursion keeps any depth off the stack.
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            if (DeleteThrough(level.folder.Handle())) LogLine(L"file", L"deleted folder " + level.folder.Path());
            levels.pop_back();
            continue;
        }
        const Listed& entry = level.entries[level.next++];
        const bool isLink = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || isLink) {
            (void)RemoveEntry(level.folder, entry.name);
            continue;
        }
        HeldFolder child;
        const OpenOutcome opened = level.folder.OpenChild(entry.name, FolderUse::Remove, child);
        if (opened == OpenOutcome::Opened) {
            std::vector<Listed> inside = List(child.Handle());
            levels.push_back({std::move(child), std::move(inside)});
        } else if (child.Valid()) {
            // It became a link after it was listed: removed as the link.
            if (DeleteThrough(child.Handle())) LogLine(L"file", L"deleted link " + child.Path());
        }
    }
}

void DeleteFolderTree(const std::wstring& path) {
    std::wstring tree = path;
    while (tree.size() > 1 && IsPathSeparator(tree.back())) tree.pop_back();
    std::wstring parentPath = tree;
    RemoveName(parentPath);
    const std::wstring name = GetName(tree);
    if (name.empty() || parentPath.empty() || parentPath == tree) return;
    // The tree is taken from its parent's handle like every folder inside
    // it: one that is a junction or a link is never entered, and neither is
    // a parent that a link on the way puts elsewhere.
    HeldFolder parent;
    HeldFolder top;
    if (HeldFolder::OpenAsNamed(parentPath, parent) == OpenOutcome::Opened &&
        parent.OpenChild(name, FolderUse::Remove, top) == OpenOutcome::Opened) {
        RemoveTree(std::move(top));
    }
}

bool MoveByHandle(HANDLE file, const std::wstring& target) {
    // The target in the system's native form, which needs no folder handle.
    return RenameByHandle(file, nullptr, L"\\??\\" + target, false);
}

void SetCheckedEntryHookForTesting(CheckedEntryHook hook) { checkedEntryHook = hook; }
