#pragma once
// Deletion inside a folder held open by its handle. What lies below the
// folder is reached through a chain of handles, each opened from its
// parent's without following a link and checked on its own handle before it
// is used, so that every act lands on the object that was checked: a link
// met on the way is never entered, a link that is itself the entry goes as
// the link, and no path is resolved a second time.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sys/handles.h"

class PrivateSecurity;

// What a held folder is held for: reaching and listing what lies inside,
// or that and removing it.
enum class FolderUse { Walk, Remove };

enum class OpenOutcome { Opened, Missing, Refused };

// What tells a file or folder from every other one while it exists: its
// volume and its id there, when the system could tell them.
struct FileIdentity {
    bool known = false;
    ULONGLONG volume = 0;
    FILE_ID_128 id = {};
};

// The identity of the object behind the handle: the 128-bit id where the
// system gives one with its volume (ReFS ids do not fit the older 64 bits),
// else the older volume serial and index.
FileIdentity IdentityOf(HANDLE object);
// Whether both are known and name the same object.
bool SameObject(const FileIdentity& first, const FileIdentity& second);

// A folder held open, with the system's own name for the object behind the
// handle and the path by which the caller knows it.
class HeldFolder {
public:
    HeldFolder() = default;

    // The folder a path names. Links on the way to it are followed: the
    // caller chose the path. Invalid when it cannot be opened.
    [[nodiscard]] static HeldFolder Open(const std::wstring& path);
    // The folder a full path names, only when the system names the folder
    // it reaches as that path: a link or junction anywhere on the way, which
    // would lead elsewhere, refuses it (and the refusal is logged). Missing
    // when the path leads to no folder.
    [[nodiscard]] static OpenOutcome OpenAsNamed(const std::wstring& path, HeldFolder& folder);

    // The folder a full path names, reached from the root of its drive or
    // share one folder at a time as OpenChild reaches each: invalid when a
    // folder on the way, the last one included, is a link or a volume
    // mounted on a folder, or the system names it otherwise than the path.
    [[nodiscard]] static HeldFolder OpenEachStep(const std::wstring& path);
    // The same walk, making each folder on the way that is not there inside
    // the folder held before it: the last one with the descriptor given,
    // the others with what their parent passes on. A link on the way, or a
    // name that holds no real folder, still refuses it.
    [[nodiscard]] static HeldFolder MakeEachStep(const std::wstring& path, const PrivateSecurity& last);

    // A folder directly inside this one. Refused unless its own handle shows
    // a real folder (no link) that the system names as an entry of this one.
    [[nodiscard]] OpenOutcome OpenChild(const std::wstring& name, FolderUse use, HeldFolder& child) const;

    // Makes a new folder inside this one, named "<base><process id>.<number>"
    // (the number from FirstUniqueNumber on), with the descriptor given. A
    // name that exists, even one made a moment ago by someone else, is never
    // taken: the next number is tried instead.
    [[nodiscard]] bool CreateUniqueFolder(const std::wstring& base, const PrivateSecurity& security,
                                          HeldFolder& child) const;
    // Makes a folder inside this one, with what this one passes on to its
    // folders, or finds one made there already: false unless the name holds
    // a real folder (no link) of this one afterwards.
    [[nodiscard]] bool MakeChildFolder(const std::wstring& name) const;
    // Makes a new file inside this one, for writing; fails when the name exists.
    [[nodiscard]] bool CreateNewFile(const std::wstring& name, const PrivateSecurity& security,
                                     UniqueHandle& file) const;
    // The same, with what the folder passes on to its files: for a file put
    // back where it stood.
    [[nodiscard]] bool CreateNewFile(const std::wstring& name, UniqueHandle& file) const;
    // Makes a new file for writing, with what the folder passes on to its
    // files, named "<base><process id>.<number>" as a unique folder is; name
    // is the name taken.
    [[nodiscard]] bool CreateUniqueFile(const std::wstring& base, UniqueHandle& file, std::wstring& name) const;
    // Gives a file of this folder, held with delete access, the name of an
    // entry of this folder in place of what has that name now, in one step:
    // a link there goes as the link, what it leads to is never touched, and
    // a folder there is not replaced. By the folder's handle, so that no
    // path is resolved again.
    [[nodiscard]] bool ReplaceEntry(HANDLE file, const std::wstring& name) const;
    // Gives a file of this folder a new name in the same folder,
    // "<base><process id>.<number><extension>", by the file's own handle,
    // which follows no link; newName is that name.
    [[nodiscard]] bool RenameToUniqueName(const std::wstring& name, const std::wstring& base, const wchar_t* extension,
                                          std::wstring& newName) const;

    // Opens a file of this folder that is there, for reading: only a file
    // of its own (no link, which is refused even where the system would
    // open its target, and no second name of another file).
    [[nodiscard]] bool OpenOwnFileToRead(const std::wstring& name, UniqueHandle& file) const;
    // Opens a file of this folder, creating it with the descriptor when the
    // name is free. A final link is not followed where the system can open
    // it as the link, and a file that the system does not name as this
    // folder's entry of that name is refused.
    [[nodiscard]] bool OpenOrCreateFile(const std::wstring& name, ACCESS_MASK access, ULONG sharing,
                                        const PrivateSecurity& security, UniqueHandle& file) const;

    bool Valid() const { return handle_.Valid(); }
    HANDLE Handle() const { return handle_.Get(); }
    FileIdentity Identity() const;
    const std::wstring& Path() const { return path_; }

private:
    HeldFolder(UniqueHandle handle, std::wstring path);
    [[nodiscard]] bool CreateNewFileWith(const std::wstring& name, PSECURITY_DESCRIPTOR security,
                                         UniqueHandle& file) const;
    [[nodiscard]] static HeldFolder Walk(const std::wstring& path, const PrivateSecurity* lastMade);
    // The folder of that name inside this one, made with the descriptor
    // (none: what this one passes on) when it is not there.
    [[nodiscard]] bool OpenOrMakeChild(const std::wstring& name, PSECURITY_DESCRIPTOR security,
                                       HeldFolder& child) const;

    UniqueHandle handle_;
    std::wstring path_;
    std::wstring systemName_;
};

enum class RemoveOutcome {
    Removed,
    Missing,
    // Not this folder's to remove: it lies elsewhere, or a link is on the way.
    Refused,
    // There, and still there: a folder that is not empty, a file in use.
    Kept,
};

struct EntryRemoval {
    RemoveOutcome outcome = RemoveOutcome::Missing;
    bool isFolder = false;
    // A kept file, still open with delete access when that could be had, so
    // that it can be moved away by its handle.
    UniqueHandle file;
};

// Deletes one entry of the folder: a file, an empty folder, or a link as
// the link. A read-only entry loses that attribute, through its handle.
[[nodiscard]] EntryRemoval RemoveEntry(const HeldFolder& folder, const std::wstring& name);

// Removes entries named relative to one folder ("sub\file.txt"). The
// folders on the way to the last entry stay open for the next one: a list
// names many files of one folder in a row.
class FolderRemover {
public:
    explicit FolderRemover(const std::wstring& folder);
    bool Valid() const { return root_.Valid(); }
    // Refused for a name with an empty, "." or ".." part, a drive or a stream.
    [[nodiscard]] EntryRemoval Remove(const std::wstring& relativeName);

private:
    struct Step {
        std::wstring name;
        HeldFolder folder;
    };
    HeldFolder root_;
    std::vector<Step> chain_;
};

// Deletes the folder with everything below it, depth first through handles.
// Links inside are removed as links, or left where the system cannot do
// that; their targets are never entered.
void RemoveTree(HeldFolder folder);

// Deletes a folder with everything in it, bypassing the recycle bin, taken
// from its parent's handle. A junction or link, the folder itself, one
// inside it or one on the way to its parent, is never followed, so that its
// target is never emptied.
void DeleteFolderTree(const std::wstring& path);

// Moves a file, by its handle, to a full path on the same volume.
[[nodiscard]] bool MoveByHandle(HANDLE file, const std::wstring& target);

// Tests only: called with the path of each entry once it has been checked
// and before anything is done with it, so that a test can swap it for a
// link there. The program never sets it.
using CheckedEntryHook = void (*)(const std::wstring& path);
void SetCheckedEntryHookForTesting(CheckedEntryHook hook);
