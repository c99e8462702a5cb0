#include "setup/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "lang/text.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/store.h"
#include "sys/access.h"
#include "sys/environment.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/journaledfiles.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/refusal.h"
#include "sys/scan.h"
#include "sys/strings.h"
#include "sys/version.h"
#include "ui/ui.h"

namespace {

constexpr wchar_t ARCHIVER_LINK[] = L"Zelvox.lnk";
constexpr wchar_t LINK_EXTENSION[] = L".lnk";

// One link of the program group. A name is either fixed or the text of an
// id, which a language file may translate.
struct GroupItem {
    const wchar_t* linkName;
    UINT linkNameId;
    const wchar_t* targetName;
    UINT targetNameId;
    bool themeIcon;
};

constexpr GroupItem GROUP_ITEMS[] = {
    {PRODUCT_NAME, 0, ARCHIVER_FILE, 0, true},
    {nullptr, IDS_ZELVOXHELP, HELP_FILE, 0, false},
    {nullptr, IDS_QEXHELP, L"Qex.txt", 0, false},
    {nullptr, IDS_WHATSNEW, nullptr, IDS_WHATSNEWNAME, false},
};

// What a link carries besides its target. A link in a folder that every
// user sees is opened by every user: its start folder and its icon must be
// every user's, never the setup user's Desktop (which nobody else has, and
// without which the shell starts nothing) nor an icon that user chose (which
// may lie where any user can plant one, or on a server that every viewer of
// the link would then send their credentials to).
struct LinkLook {
    std::wstring workingFolder;
    std::wstring icon;
};

// What every link of one run shares.
struct LinkSettings {
    std::wstring archiver;
    std::wstring description;
    LinkLook user;
    LinkLook everyone;
};

// The user's icon where it lies in the installation folder, which only
// administrators may change; otherwise the program's own (no icon set).
std::wstring IconForEveryone(const std::wstring& userIcon) {
    if (userIcon.empty()) return L"";
    const std::wstring full = FullPathOf(userIcon);
    return !full.empty() && SameName(GetFolder(full), GetFolder(PathBesideModule(ARCHIVER_FILE))) ? full : L"";
}

std::wstring ItemName(const wchar_t* fixedName, UINT id) {
    return fixedName != nullptr ? fixedName : PlainNameText(id);
}

Outcome UpdateLink(bool wanted, const std::wstring& linkPath, const LinkLook& look, const LinkSettings& settings) {
    if (wanted) {
        return CreateShortcut(settings.archiver, linkPath, look.workingFolder, settings.description, look.icon, L"");
    }
    // A Desktop or Start menu that is a link elsewhere is not the folder the
    // link was made in: its namesake there stays, and that is no failure.
    std::wstring folderPath = linkPath;
    RemoveName(folderPath);
    HeldFolder folder;
    if (HeldFolder::OpenAsNamed(folderPath, folder) != OpenOutcome::Opened) return Outcome::NothingToDo();
    return RemoveFileIn(folder, GetName(linkPath));
}

// Stale links of an earlier version go, through the held group: a link on
// the way never leads the emptying elsewhere. The user's subfolders stay.
Outcome DeleteFilesIn(const std::wstring& folder) {
    HeldFolder held;
    if (HeldFolder::OpenAsNamed(folder, held) != OpenOutcome::Opened) return Outcome::NothingToDo();
    DirScanner scanner;
    scanner.SetMask(JoinPath(folder, L"*"));
    FoundFile found;
    Outcome outcome = Outcome::NothingToDo();
    while (scanner.Next(found)) {
        if (!found.isDirectory) outcome.Merge(RemoveFileIn(held, GetName(found.name)));
    }
    return outcome;
}

Outcome UpdateProgramGroup(bool wanted, const std::wstring& group, const LinkLook& look, const LinkSettings& settings) {
    const DWORD attributes = GetAttributes(group);
    // A junction or symbolic link would take the emptying and the new links
    // to wherever it points: the group is left as it is, and the log says so.
    if (attributes != INVALID_FILE_ATTRIBUTES && IsReparsePointAttr(attributes)) {
        LogLine(L"file", L"left " + group + L": a link to elsewhere");
        return Outcome::NothingToDo();
    }
    if (!wanted) {
        if (attributes == INVALID_FILE_ATTRIBUTES) return Outcome::NothingToDo();
        // Below a link elsewhere, it is not the group that setup made, and
        // stays (the refusal is logged).
        HeldFolder held;
        if (HeldFolder::OpenAsNamed(group, held) != OpenOutcome::Opened) return Outcome::NothingToDo();
        held = HeldFolder();
        return RemoveFolderTree(group);
    }
    Outcome outcome = Outcome::NothingToDo();
    if (IsDirectoryAttr(attributes)) {
        outcome.Merge(DeleteFilesIn(group));
    } else {
        const Outcome made = MakeFolder(group);
        if (!made.Succeeded()) return made;
    }

    for (const GroupItem& item : GROUP_ITEMS) {
        const std::wstring linkName = ItemName(item.linkName, item.linkNameId);
        const std::wstring targetName = ItemName(item.targetName, item.targetNameId);
        if (linkName.empty() || targetName.empty()) continue;
        std::wstring target = settings.archiver;
        SetName(target, targetName);
        if (!FileExists(target)) continue;
        outcome.Merge(CreateShortcut(target, JoinPath(group, linkName + LINK_EXTENSION), look.workingFolder,
                                     settings.description, item.themeIcon ? look.icon : std::wstring(), L""));
    }
    return outcome;
}

}  // namespace

std::wstring PlainNameText(UINT id) {
    std::wstring name = GetText(id);
    if (IsPlainName(name)) return name;
    // Capacity 0 hands out the resource's own read-only text and its length.
    const wchar_t* own = nullptr;
    int length = LoadStringW(ProgramInstance(), id, reinterpret_cast<wchar_t*>(&own), 0);
    name.assign(own != nullptr && length > 0 ? own : L"", length > 0 ? length : 0);
    return IsPlainName(name) ? name : std::wstring();
}

Outcome CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& workingFolder,
                       const std::wstring& description, const std::wstring& iconPath, const std::wstring& arguments) {
    // A failure of the shell's own is told by its code; one of Windows by its error.
    auto failed = [&linkPath](HRESULT result) {
        LogLine(L"file", L"could not write shortcut " + linkPath + L" - error " + IntToText(result));
        const DWORD error =
            HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : static_cast<DWORD>(result);
        NoteRefusal(linkPath, error);
        return Outcome::Failed(error);
    };
    ComPtr<IShellLinkW> link;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid());
    if (FAILED(result)) return failed(result);
    ComPtr<IPersistFile> file;
    result = link->QueryInterface(IID_IPersistFile, file.OutVoid());
    if (FAILED(result)) return failed(result);
    // An existing shortcut keeps whatever is not set below.
    file->Load(linkPath.c_str(), STGM_READWRITE);
    link->SetPath(target.c_str());
    if (!description.empty()) link->SetDescription(description.c_str());
    link->SetIconLocation(iconPath.c_str(), 0);
    if (!arguments.empty()) link->SetArguments(arguments.c_str());
    // Also an empty one: an earlier version's link may name a folder that
    // only its maker had.
    link->SetWorkingDirectory(workingFolder.c_str());

    // The link is made in memory and written through its held folder: a
    // folder on the way that is a link elsewhere, which the user may have
    // put in place of a folder of their own, never receives the elevated
    // setup's file. Such a place gets no link (the refusal is logged).
    std::wstring folderPath = linkPath;
    RemoveName(folderPath);
    const std::wstring name = GetName(linkPath);
    HeldFolder folder;
    const OpenOutcome opened = HeldFolder::OpenAsNamed(folderPath, folder);
    if (opened == OpenOutcome::Refused) return Outcome::NothingToDo();
    if (opened == OpenOutcome::Missing) return failed(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> stream;
    result = link->QueryInterface(IID_IPersistStream, persist.OutVoid());
    if (SUCCEEDED(result)) result = CreateStreamOnHGlobal(nullptr, TRUE, stream.Out());
    if (SUCCEEDED(result)) result = persist->Save(stream.Get(), TRUE);
    HGLOBAL memory = nullptr;
    ULARGE_INTEGER size = {};
    if (SUCCEEDED(result)) result = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &size);
    if (SUCCEEDED(result)) result = GetHGlobalFromStream(stream.Get(), &memory);
    if (FAILED(result)) return failed(result);

    const void* bytes = GlobalLock(memory);
    if (bytes == nullptr) return failed(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    const Outcome written = WriteFileIn(folder, name, bytes, static_cast<size_t>(size.QuadPart), Existing::Replaced);
    GlobalUnlock(memory);
    return written.Succeeded() ? written : failed(HRESULT_FROM_WIN32(written.Error()));
}

Outcome UpdateShortcuts(const SetupOptions& options, const std::wstring& userIcon) {
    return UpdateShortcuts(options, userIcon, RunsAsSystem() ? PersonalLinks::None : PersonalLinks::Made);
}

Outcome UpdateShortcuts(const SetupOptions& options, const std::wstring& userIcon, PersonalLinks personalLinks) {
    if (!IsIntegrationEnabled()) return Outcome::NothingToDo();
    const unsigned version = WindowsVersion();
    const bool personal = personalLinks == PersonalLinks::Made;
    LinkSettings settings;
    settings.archiver = PathBesideModule(ARCHIVER_FILE);
    settings.description = GetText(IDS_ZELVOXDESC);
    settings.user.icon = userIcon;
    settings.everyone.icon = IconForEveryone(userIcon);

    // A folder that cannot be found is skipped, never stood in for by a
    // relative path that would land in the current folder.
    std::wstring userDesktop;
    const bool haveUserDesktop = GetDesktopFolder(userDesktop);
    if (!haveUserDesktop && version < WINDOWS_VISTA) return Outcome::NothingToDo();
    if (haveUserDesktop) settings.user.workingFolder = userDesktop;

    // A user who keeps the link on the personal desktop gets that one updated,
    // not a second one on the common desktop. Without personal links, one
    // left there earlier goes.
    Outcome outcome = Outcome::NothingToDo();
    const std::wstring personalLink = haveUserDesktop ? JoinPath(userDesktop, ARCHIVER_LINK) : L"";
    const bool keptPersonally = !personalLink.empty() && FileExists(personalLink);
    if (keptPersonally) {
        LinkLook look = settings.user;
        look.workingFolder.clear();
        outcome.Merge(UpdateLink(options.desktop && personal, personalLink, look, settings));
    }
    std::wstring commonDesktop;
    if ((!keptPersonally || !personal) && GetSpecialFolder(commonDesktop, CSIDL_COMMON_DESKTOPDIRECTORY)) {
        outcome.Merge(UpdateLink(options.desktop, JoinPath(commonDesktop, ARCHIVER_LINK), settings.everyone, settings));
    }

    // Before Vista the Start-menu link is the user's own; SYSTEM's own
    // would be seen by nobody.
    const bool commonStartMenu = version >= WINDOWS_VISTA || !personal;
    std::wstring startMenu;
    if (GetSpecialFolder(startMenu, commonStartMenu ? CSIDL_COMMON_STARTMENU : CSIDL_STARTMENU)) {
        outcome.Merge(UpdateLink(options.startMenu, JoinPath(startMenu, ARCHIVER_LINK),
                                 commonStartMenu ? settings.everyone : settings.user, settings));
    }

    // Both groups are kept, the user's and the common one.
    std::wstring programs;
    if (GetSpecialFolder(programs, CSIDL_PROGRAMS)) {
        outcome.Merge(UpdateProgramGroup(options.programs && personal, JoinPath(programs, PRODUCT_NAME), settings.user,
                                         settings));
    }
    if (GetSpecialFolder(programs, CSIDL_COMMON_PROGRAMS)) {
        outcome.Merge(
            UpdateProgramGroup(options.programs, JoinPath(programs, PRODUCT_NAME), settings.everyone, settings));
    }
    return outcome;
}
