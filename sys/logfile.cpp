#include "sys/logfile.h"

#include <windows.h>

#include "sys/access.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/log.h"
#include "sys/paths.h"

namespace {

bool IsPlainFileOfItsOwn(HANDLE file) {
    if (GetFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!GetFileInformationByHandle(file, &information)) return false;
    // Windows refuses to append to a read-only file; not every system does
    // for every user.
    const DWORD notPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
    return (information.dwFileAttributes & notPlain) == 0 && information.nNumberOfLinks <= 1;
}

// A share by its UNC root or a drive letter mapped to one.
FilePlace PlaceOf(const std::wstring& path) {
    std::wstring root = path.substr(0, RootLength(path));
    AddSeparator(root);
    return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE ? FilePlace::RemoteShare : FilePlace::Local;
}

}  // namespace

bool OpenRunLog(const std::wstring& path) {
    CloseRunLog();
    if (path.empty()) return false;
    const std::wstring full = FullPathOf(path);
    const std::wstring name = GetName(full);
    std::wstring folderPath = GetFolder(full);
    if (name.empty() || folderPath.empty()) return false;
    // Short forms of the folders are taken in their long form: the walk
    // below compares every folder's name with the one the system gives.
    // Only folders that are there have one (Wine gives back a path with a
    // missing folder unchanged); the names of the rest follow.
    std::wstring there = folderPath, notThere;
    while (there.size() > RootLength(there) && GetAttributes(there) == INVALID_FILE_ATTRIBUTES) {
        while (there.size() > RootLength(there) && IsPathSeparator(there.back())) there.pop_back();
        notThere = JoinPath(GetName(there), notThere);
        RemoveName(there);
    }
    const std::wstring longForm = LongPathOf(there);
    if (!longForm.empty()) folderPath = JoinPath(longForm, notThere);
    // The log lands on the file the path names or nowhere: every folder on
    // the way is reached from the root without following a link, and the
    // file is opened from its folder's handle. An existing file must belong
    // to someone trusted (on a share, where SYSTEM's files belong to the
    // computer's account, that account too); a new one only they may change.
    // Folders that are not there are made on the way, as an administrator
    // who names a log in a new folder expects; the log's own folder takes
    // the log's descriptor, so nobody else may put anything beside it.
    const PrivateSecurity security(SecuredObject::FileReadByUsers);
    const HeldFolder folder = HeldFolder::MakeEachStep(folderPath, security);
    UniqueHandle file;
    if (!folder.OpenOrCreateFile(name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, security, file) ||
        !IsPlainFileOfItsOwn(file.Get()) || !HasTrustedOwner(file.Get(), PlaceOf(folderPath))) {
        return false;
    }
    return StartRunLog(std::move(file));
}
