#pragma once
// Helpers of the removal tests: files and programs kept in use by the holder
// stand-in, the system's list of deletions at restart, waiting for the
// self-removal script, and folder links.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "regstate.h"
#include "res/product.h"
#include "setup/options.h"
#include "support.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"

// A holder stand-in (or a copy of it under another name) that keeps a file,
// and its own program file, in use until the object goes.
class Holder {
public:
    Holder(const std::wstring& program, const std::wstring& name, const std::wstring& file = L"")
        : release_(CreateEventW(nullptr, TRUE, FALSE, (name + L".release").c_str())),
          ready_(CreateEventW(nullptr, TRUE, FALSE, (name + L".ready").c_str())) {
        std::wstring command = L"\"" + program + L"\" " + name;
        if (!file.empty()) command += L" \"" + file + L"\"";
        process_ = StartProgram(command, L"", program, CREATE_NO_WINDOW).process;
        if (!process_) return;
        HANDLE waits[] = {ready_.Get(), process_.Get()};
        holding_ = WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool Holding() const { return holding_; }
    void Release() {
        if (!process_) return;
        SetEvent(release_.Get());
        if (WaitForSingleObject(process_.Get(), 20000) != WAIT_OBJECT_0) TerminateProcess(process_.Get(), 1);
        process_.Reset();
        holding_ = false;
    }

private:
    UniqueHandle release_, ready_, process_;
    bool holding_ = false;
};

inline std::wstring HolderPath() { return BinDir() + L"\\holder.exe"; }

const wchar_t SESSION_MANAGER_KEY[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The files that the system deletes at the next restart, as full paths.
inline std::vector<std::wstring> PendingDeletions() {
    std::vector<std::wstring> result;
    RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS) {
        return result;
    }
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
        return result;
    }
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key.Get(), L"PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS) {
        return result;
    }
    // Pairs of source and target; an empty target deletes the source.
    std::vector<std::wstring> strings;
    for (size_t i = 0; i < bytes / sizeof(wchar_t);) {
        std::wstring text(&data[i]);
        strings.push_back(text);
        i += text.size() + 1;
    }
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        if (!strings[i + 1].empty()) continue;
        std::wstring source = strings[i];
        if (source.compare(0, 4, L"\\??\\") == 0) source.erase(0, 4);
        result.push_back(source);
    }
    return result;
}

inline void ClearPendingDeletions() {
    RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SESSION_MANAGER_KEY, 0, KEY_SET_VALUE, key.Out()) == ERROR_SUCCESS) {
        RegDeleteValueW(key.Get(), L"PendingFileRenameOperations");
    }
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The self-removal script runs after its starter has ended; the test program
// must see it finish before the prefix goes away with the test.
inline bool WaitUntilGone(const std::wstring& path, DWORD timeoutMs = 30000) {
    for (DWORD waited = 0; Exists(path); waited += 100) {
        if (waited >= timeoutMs) return false;
        Sleep(100);
    }
    return true;
}

// Runs a host tool on paths of this system, as Wine can: a Unix process,
// whose handle never reports its end, so callers wait for its effect. False
// when this is not Wine or a path has no Unix name.
inline bool StartHostTool(const std::string& tool, const std::vector<std::wstring>& paths) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return false;
    std::string command = tool;
    for (const std::wstring& path : paths) {
        char* name = unixName(path.c_str());
        if (name == nullptr) return false;
        command += std::string(" \"") + name + "\"";
        HeapFree(GetProcessHeap(), 0, name);
    }
    // Scratch paths are ASCII, so their Unix names widen byte by byte.
    // Not through StartProgram: Wine starts a host program without a process
    // handle, and success shows only in what CreateProcessW returns.
    std::wstring line(command.begin(), command.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    UniqueHandle process(info.hProcess), thread(info.hThread);
    return true;
}

inline bool IsFolderLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A folder link made the way Wine shows one: a Unix symbolic link, which it
// reports as a reparse point.
inline bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    // -n: a name that is a link already gets no second link inside its target.
    if (!StartHostTool("/bin/ln -sn", {target, link})) {
        return CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != FALSE;
    }
    for (DWORD waited = 0; waited < 10000; waited += 50) {
        if (IsFolderLink(link)) return true;
        Sleep(50);
    }
    return false;
}

// Removes the link and not its target; Wine's RemoveDirectoryW on such a link
// deletes the target. Remove the link before its target goes: a dangling one
// reads as nothing at all.
inline bool RemoveFolderLink(const std::wstring& link) {
    if (!StartHostTool("/bin/rm", {link})) return RemoveDirectoryW(link.c_str()) != FALSE;
    return WaitUntilGone(link, 10000);
}

// Lets Everyone do anything in the folder, as the access list of a folder
// made in the root of the system drive lets every user add and replace
// entries. Wine keeps no access lists of its own: it shows the host's
// permission bits as one, and an allowing entry for Everyone becomes the
// bits for others.
inline bool OpenToEveryone(const std::wstring& folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    const bool set = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
                     SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return set;
}

// Who the object's access list lets do anything at all: "SYSTEM",
// "Administrators", "this user", or any other trustee as its SID; "everyone"
// for a missing list, "unreadable" when it cannot be read.
inline std::set<std::string> GrantedTrustees(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return {"unreadable"};
    }
    std::set<std::string> trustees;
    if (dacl == nullptr) trustees.insert("everyone");
    UniqueHandle token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out());
    BYTE user[256] = {};
    DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, user, sizeof(user), &size);
    PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry) || static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        if (IsWellKnownSid(sid, WinLocalSystemSid)) {
            trustees.insert("SYSTEM");
        } else if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
            trustees.insert("Administrators");
        } else if (self != nullptr && EqualSid(sid, self)) {
            trustees.insert("this user");
        } else {
            wchar_t* text = nullptr;
            ConvertSidToStringSidW(sid, &text);
            std::string narrow;
            for (const wchar_t* c = text; c != nullptr && *c != 0; ++c) narrow += static_cast<char>(*c);
            trustees.insert(narrow);
            LocalFree(text);
        }
    }
    LocalFree(descriptor);
    return trustees;
}

// Whether the file or folder belongs to the user this process runs as.
inline bool OwnedByThisUser(const std::wstring& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    UniqueHandle token;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Out());
    BYTE user[256] = {};
    DWORD size = 0;
    const bool same = GetTokenInformation(token.Get(), TokenUser, user, sizeof(user), &size) &&
                      EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    LocalFree(descriptor);
    return same;
}

// Who the access list lets in besides this user, SYSTEM and Administrators.
inline std::set<std::string> OthersLetIn(const std::wstring& path) {
    std::set<std::string> others = GrantedTrustees(path);
    for (const char* trusted : {"SYSTEM", "Administrators", "this user"}) others.erase(trusted);
    return others;
}

// What setup leaves in the system, each piece by a readable name.
struct IntegrationKey {
    const char* name;
    HKEY root;
    const wchar_t* path;
    REGSAM view;
};
const IntegrationKey INTEGRATION_KEYS[] = {
    {"class Zelvox", HKEY_CLASSES_ROOT, CLASS_MAIN, 0},
    {"class Zelvox.ZIP", HKEY_CLASSES_ROOT, CLASS_ZIP, 0},
    {"class Zelvox.REV", HKEY_CLASSES_ROOT, CLASS_REV, 0},
    {".rev", HKEY_CLASSES_ROOT, L".rev", 0},
    {"shell extension class", HKEY_CLASSES_ROOT, L"CLSID\\{3F27A4C0-51D9-4A6B-8C3A-0A4E6B7D9F15}", 0},
    {"context menu handler", HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers\\Zelvox", 0},
    {"drag-and-drop handler", HKEY_CLASSES_ROOT, L"Folder\\shellex\\DragDropHandlers\\Zelvox", 0},
    {"user settings", HKEY_CURRENT_USER, PRODUCT_KEY, 0},
    {"machine product key", HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0},
    {"uninstall entry", HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1, 0},
    {"App Paths", HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, 0},
    {"App Paths 32-bit", HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, KEY_WOW64_32KEY},
};
const wchar_t REGISTERED_APPLICATIONS_KEY[] = L"Software\\RegisteredApplications";

struct IntegrationLink {
    const char* name;
    int folder;
    const wchar_t* file;
};
const IntegrationLink INTEGRATION_LINKS[] = {
    {"desktop shortcut", CSIDL_COMMON_DESKTOPDIRECTORY, L"Zelvox.lnk"},
    {"Start menu shortcut", CSIDL_COMMON_STARTMENU, L"Zelvox.lnk"},
    {"user program group", CSIDL_PROGRAMS, L"Zelvox"},
    {"common program group", CSIDL_COMMON_PROGRAMS, L"Zelvox"},
};

inline std::wstring LinkPath(const IntegrationLink& link) {
    wchar_t folder[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, link.folder, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return L"";
    return std::wstring(folder) + L"\\" + link.file;
}

// The names of the pieces that exist now.
inline std::vector<std::string> RemainingIntegration() {
    std::vector<std::string> remaining;
    for (const IntegrationKey& key : INTEGRATION_KEYS) {
        if (reg::Exists(key.root, key.path, key.view)) remaining.push_back(key.name);
    }
    if (reg::ReadString(HKEY_LOCAL_MACHINE, REGISTERED_APPLICATIONS_KEY, L"Zelvox")) {
        remaining.push_back("registered application");
    }
    for (const IntegrationLink& link : INTEGRATION_LINKS) {
        const std::wstring path = LinkPath(link);
        if (!path.empty() && Exists(path)) remaining.push_back(link.name);
    }
    return remaining;
}

// Takes away what the tests check, without the code under test.
inline void ClearIntegration() {
    for (const IntegrationKey& key : INTEGRATION_KEYS) reg::Erase(key.root, key.path, key.view);
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, REGISTERED_APPLICATIONS_KEY, L"Zelvox");
    for (const IntegrationLink& link : INTEGRATION_LINKS) {
        const std::wstring path = LinkPath(link);
        if (path.empty()) continue;
        DeleteFileW(path.c_str());
        DeleteFolderTree(path);
    }
}

// The archiver's files as its installer leaves them, and the list naming
// them: the folder "Docs" before the file in it, and the New-menu templates
// that setup writes into the folder.
inline const wchar_t* const INSTALLED_FILES[] = {L"qexext.dll", L"qexext32.dll", L"Zelvox.chm", L"Qex.txt",
                                                 L"Docs\\License.txt"};
inline const char LIST[] =
    "Docs\r\nZelvox.exe\r\nqexext.dll\r\nqexext32.dll\r\nZelvox.chm\r\nQex.txt\r\nDocs\\License.txt\r\n"
    "qexnew.dat\r\nzipnew.dat\r\nZelvox.ini\r\nuninstall.exe\r\nUninstall.lst\r\n";

// The same list as an installer writes it: its own files only.
inline const char INSTALLERS_LIST[] =
    "Docs\r\nZelvox.exe\r\nqexext.dll\r\nqexext32.dll\r\nZelvox.chm\r\nQex.txt\r\nDocs\\License.txt\r\n"
    "uninstall.exe\r\nUninstall.lst\r\n";

class Installation {
public:
    explicit Installation(const std::wstring& folder, const char* list = LIST) : folder_(folder) {
        CreateDirectoryW(GetParent().c_str(), nullptr);
        made_ = CreateDirectoryW(folder_.c_str(), nullptr) && CreateDirectoryW(File(L"Docs").c_str(), nullptr) &&
                CopyFileW(UninstallExePath().c_str(), Exe().c_str(), TRUE) &&
                CopyFileW(HolderPath().c_str(), File(L"Zelvox.exe").c_str(), TRUE) &&
                WriteBytes(File(L"Uninstall.lst"), list);
        for (const wchar_t* name : INSTALLED_FILES) made_ = made_ && WriteBytes(File(name), "stand-in");
    }
    ~Installation() {
        DeleteFolderTree(folder_);
        RemoveDirectoryW(GetParent().c_str());
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    bool Made() const { return made_; }
    const std::wstring& Folder() const { return folder_; }
    std::wstring File(const std::wstring& name) const { return folder_ + L"\\" + name; }
    std::wstring Exe() const { return File(L"uninstall.exe"); }

    // Started from its own folder, as Windows starts an uninstall command.
    DWORD Run(const std::wstring& arguments) const {
        return RunAndWait(Quoted(Exe()) + (arguments.empty() ? L"" : L" " + arguments), 60000, folder_);
    }

    // Silent setup with desktop and Start-menu shortcuts as well.
    bool RunSetup() const { return Run(L"-setup -s -initD1M1") == 0; }

private:
    std::wstring GetParent() const { return folder_.substr(0, folder_.rfind(L'\\')); }

    std::wstring folder_;
    bool made_ = false;
};

// Answers the message boxes of other processes while it lives: a question
// with the answer given, any other box with OK; and records what they said.
// beforeAnswer runs while a question waits, before it is answered.
class MessageBoxes {
public:
    // The answer that presses the question's default button, as Enter does.
    static constexpr int DEFAULT_BUTTON = 0;

    explicit MessageBoxes(int answer, std::function<void()> beforeAnswer = nullptr)
        : MessageBoxes(std::vector<int>{answer}, std::move(beforeAnswer)) {}
    // One answer per question, in the order they come; the last answers the rest.
    explicit MessageBoxes(std::vector<int> answers, std::function<void()> beforeAnswer = nullptr)
        : answers_(std::move(answers)), beforeAnswer_(std::move(beforeAnswer)), thread_([this] { Watch(); }) {}
    ~MessageBoxes() { Stop(); }
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    struct Box {
        std::wstring caption;
        std::wstring text;
        bool question;
        int defaultButton;  // what Enter presses; 0 when the box has no default
    };
    std::vector<Box> Seen() {
        Stop();
        return boxes_;
    }

private:
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void Watch() {
        while (!stop_) {
            EnumWindows(
                [](HWND window, LPARAM self) -> BOOL {
                    reinterpret_cast<MessageBoxes*>(self)->Answer(window);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(this));
            Sleep(50);
        }
    }
    void Answer(HWND window) {
        wchar_t name[32] = {};
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        GetClassNameW(window, name, 32);
        if (process == GetCurrentProcessId() || std::wstring(name) != L"#32770" || !IsWindowVisible(window) ||
            !answered_.insert(window).second) {
            return;
        }
        wchar_t caption[512] = {}, text[4096] = {};
        GetWindowTextW(window, caption, 512);
        GetDlgItemTextW(window, 0xFFFF, text, 4096);
        const bool question = GetDlgItem(window, IDYES) != nullptr;
        const int defaultButton = DefaultButton(window);
        boxes_.push_back({caption, text, question, defaultButton});
        if (question && beforeAnswer_) beforeAnswer_();
        int button = IDOK;
        if (question) {
            button = answers_[std::min(questions_++, answers_.size() - 1)];
            if (button == DEFAULT_BUTTON) button = defaultButton;
        }
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
    }

    // The button drawn as the default, which Enter presses. (Wine's boxes
    // answer DM_GETDEFID with IDOK even where they have no such button.)
    static int DefaultButton(HWND box) {
        for (const int button : {IDOK, IDCANCEL, IDYES, IDNO}) {
            HWND control = GetDlgItem(box, button);
            if (control != nullptr && (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                return button;
            }
        }
        return 0;
    }

    const std::vector<int> answers_;
    size_t questions_ = 0;
    const std::function<void()> beforeAnswer_;
    std::atomic<bool> stop_{false};
    std::set<HWND> answered_;
    std::vector<Box> boxes_;
    std::thread thread_;
};
