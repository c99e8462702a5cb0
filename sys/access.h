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

// The object belongs to this process's user, to Administrators, to SYSTEM
// or to the system's installer service: nobody less trusted than whoever
// runs the removal could have made it, or may change its access list.
[[nodiscard]] bool HasTrustedOwner(HANDLE object);

// Whether someone less trusted than an administrator could replace a folder
// on the way from the volume's root down to this folder (the folder
// included), and so make its path name something else later. Creating new
// entries in the root does not count: that redirects no existing name. True
// when an access list cannot be read.
[[nodiscard]] bool StandardUsersCanRedirect(const std::wstring& folder);

enum class SecuredObject { Folder, File };

// A descriptor that gives this process's user, SYSTEM and Administrators
// full access and nobody else any, inheriting nothing. In an elevated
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
