#pragma once
// Who may change what: the rights of this process, owners and access lists
// as the system reports them, and the private descriptor of what the
// removal makes for itself.
#include <windows.h>

#include <string>

#include "sys/handles.h"

// The process runs with its full rights (elevated, or as SYSTEM). False
// where the system cannot tell.
[[nodiscard]] bool IsElevated();
// The process runs as SYSTEM (LocalSystem).
[[nodiscard]] bool RunsAsSystem();

// Where a file lies, as far as its owner tells: a file that this
// computer's SYSTEM makes on a remote share is owned by the computer's own
// account in its domain (DOMAIN\NAME$).
enum class FilePlace { Local, RemoteShare };

// The object belongs to this process's user, to Administrators, to SYSTEM
// or to the system's installer service: nobody less trusted than whoever
// runs the removal could have made it, or may change its access list. On a
// remote share the computer's own domain account counts as well.
[[nodiscard]] bool HasTrustedOwner(HANDLE object, FilePlace place = FilePlace::Local);

// The decision for an owner: computerAccount is the computer's domain
// account, null where there is none; remote whether the file lies on a
// remote share, the only place where that account is trusted.
[[nodiscard]] bool IsTrustedFileOwner(PSID owner, PSID computerAccount, bool remote);

// How far this process's own user is trusted where an access list or an
// owner names it.
enum class OwnUser {
    // Nobody runs as this user with less integrity than this process.
    Trusted,
    // The same user also runs with less integrity (an elevated run beside
    // its limited twin): its processes there may use what the user is
    // granted, unless the object's label is High with no write up.
    TrustedBehindHighLabel,
};

// What this process's token says of its own user: TrustedBehindHighLabel
// for a token elevated by consent whose linked token has less integrity
// (and when the system cannot tell), Trusted otherwise.
[[nodiscard]] OwnUser OwnUserOfThisProcess();

// What counts as changing a folder: replacing an existing entry only (the
// root of a drive, where new names redirect nothing), or also adding one.
enum class FolderChange { Replace, ReplaceOrAdd };

// Whether the descriptor (owner, access list and mandatory label) lets
// someone less trusted than this process make that change: an untrusted
// owner, no access list, or an allowing entry of any kind (plain, callback,
// object, callback object) that grants an untrusted trustee a right to it.
// Entries only for what is created inside, and those that stand for the
// owner, do not count.
[[nodiscard]] bool LetsUntrustedChange(PSECURITY_DESCRIPTOR descriptor, FolderChange change, OwnUser ownUser);

// Whether someone less trusted than an administrator could replace a folder
// on the way from the drive's or share's root down to this folder (the
// folder included; the folders above a volume mounted on a folder too), and
// so make its path name something else later. Creating new entries in the
// root does not count: that redirects no existing name. A junction, link or
// mount point on the way is judged by its own access list and by the folder
// it leads to. True when an access list cannot be read (a link's own too) or
// the path has no root of a drive or share.
[[nodiscard]] bool StandardUsersCanRedirect(const std::wstring& folder);

// A folder or a file, both for nobody else; or a file that Users may read
// (a log) and nobody else may change.
enum class SecuredObject { Folder, File, FileReadByUsers };

// A descriptor that gives this process's user, SYSTEM and Administrators
// full access and nobody else any (Users read access to FileReadByUsers),
// inheriting nothing. In an elevated
// process it also carries a high integrity label, which keeps the same
// user's processes of lower integrity from writing.
class PrivateSecurity {
public:
    explicit PrivateSecurity(SecuredObject object);

    bool Valid() const { return descriptor_.Valid(); }
    PSECURITY_DESCRIPTOR Descriptor() const { return descriptor_.Get(); }

private:
    LocalMemory descriptor_;
};
