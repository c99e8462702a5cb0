#include "setup/installersettings.h"

#include <vector>

#include "res/product.h"
#include "settings/store.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/journaledfiles.h"
#include "sys/log.h"
#include "sys/paths.h"

namespace {

// A settings file is a few kilobytes; one far beyond that is no settings
// file, and is not copied.
constexpr LONGLONG INSTALLER_SETTINGS_LIMIT = 16 * 1024 * 1024;

}  // namespace

bool CopyInstallerSettingsFile(const std::wstring& installer) {
    if (installer.empty() || FileExists(JoinPath(GetAppDataFolder(), INSTALLER_SETTINGS_FILE))) return false;
    // The installer's folder may be one the user can change, a download
    // folder: a link there, on the way or as the file, or a second name of
    // another file would choose what governs the installation. Every folder
    // is reached from the root without following a link, and only a file of
    // its own is read, from its folder's handle. A short name of a folder is
    // taken in its long form, which the walk compares.
    std::wstring folder = GetFolder(FullPathOf(installer));
    const std::wstring longForm = LongPathOf(folder);
    if (!longForm.empty()) folder = longForm;
    UniqueHandle source;
    LARGE_INTEGER size;
    if (!HeldFolder::OpenEachStep(folder).OpenOwnFileToRead(INSTALLER_SETTINGS_FILE, source) ||
        !GetFileSizeEx(source.Get(), &size) || size.QuadPart < 0 || size.QuadPart > INSTALLER_SETTINGS_LIMIT) {
        return false;
    }
    std::vector<char> content(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!content.empty() &&
        (!ReadFile(source.Get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr) ||
         read != content.size())) {
        return false;
    }
    // A new file only, which takes what the installation folder passes on to
    // its files, not the access list of the installer's copy.
    if (!WriteFileIn(HeldFolder::Open(GetFolder(GetModulePath())), INSTALLER_SETTINGS_FILE, content.data(),
                     content.size(), Existing::Kept)
             .Succeeded()) {
        return false;
    }
    LogLine(L"file", L"copied the settings file beside the installer " + installer);
    return true;
}
