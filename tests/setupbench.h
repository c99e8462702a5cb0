#pragma once
// Test bench of the setup job: registry snapshots that can be compared and
// put back, real dialogs driven from inside their own message loops, and
// watchers for the windows a dialog opens on its own.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lang/text.h"
#include "regstate.h"
#include "res/product.h"
#include "setup/options.h"
#include "support.h"
#include "sys/handles.h"
#include "sys/libraries.h"
#include "sys/paths.h"
#include "sys/version.h"
#include "ui/ui.h"

// ---------------------------------------------------------------------------
// Registry snapshots (support.h) of the places setup writes to, that can be
// compared and put back. Every registry call costs Wine a round trip to its
// server, so a snapshot reads the trees setup writes whole and only lists the
// keys of the roots above them, which still shows a key written anywhere
// else there.

// Where setup writes: the product's keys, the uninstall entry, the
// application paths, the shell-extension approval and registered
// applications, and in the classes every key it may write below (with the
// test's own document and protocol classes); the roots only listed.
inline RegistryState TakeRegistryState() {
    RegistryState state;
    for (const wchar_t* listed : {L"HKCU\\Software", L"HKLM\\Software", L"HKLM\\Software\\Wow6432Node",
                                  L"HKLM\\Software\\Classes", L"HKLM\\Software\\Classes\\CLSID"}) {
        ReadKeyTree(listed, state, false);
    }
    const std::wstring windows = L"\\Microsoft\\Windows\\CurrentVersion\\";
    std::vector<std::wstring> trees = {
        L"HKCU\\" PRODUCT_KEY_TEXT,
        L"HKCU\\Software\\Classes",
        L"HKLM\\" PRODUCT_KEY_TEXT,
        L"HKLM\\Software\\RegisteredApplications",
        L"HKLM\\Software" + windows + L"App Paths",
        L"HKLM\\Software\\Wow6432Node" + windows + L"App Paths",
        L"HKLM\\Software" + windows + L"Uninstall",
        L"HKLM\\Software" + windows + L"Shell Extensions",
        L"HKLM\\Software\\Classes\\Wow6432Node\\CLSID\\{3F27A4C0-27D9-4A6B-8C3A-0A4E6B7D9F15}",
        L"HKLM\\Software\\Classes\\CLSID\\{3F27A4C0-27D9-4A6B-8C3A-0A4E6B7D9F15}",
        L"HKLM\\Software\\Classes\\CLSID\\{3F27A4C0-51D9-4A6B-8C3A-0A4E6B7D9F15}",
    };
    for (const wchar_t* name : {CLASS_MAIN, CLASS_ZIP, CLASS_REV, L".rev", L".ace", L"*", L"Folder", L"Drive",
                                L"lnkfile", L"exefile", L".txt", L"QexTest.Document", L"http", L"https"}) {
        trees.push_back(std::wstring(L"HKLM\\Software\\Classes\\") + name);
    }
    for (const AssociationType& type : ASSOCIATION_TYPES) {
        ForEachExtension(
            type, [&](const std::wstring& extension) { trees.push_back(L"HKLM\\Software\\Classes\\" + extension); });
    }
    for (const std::wstring& tree : trees) ReadKeyTree(tree, state);
    return state;
}

// Makes the registry what it was at the snapshot: new keys go with their
// trees, changed and new values are put back or deleted, lost keys return.
inline void RestoreRegistry(const RegistryState& before) {
    RegistryState now = TakeRegistryState();
    std::wstring deletedPrefix;
    for (const auto& [key, state] : now) {
        if (before.count(key) != 0) continue;
        if (!deletedPrefix.empty() && key.compare(0, deletedPrefix.size(), deletedPrefix) == 0) continue;
        std::wstring path;
        HKEY root = RootOf(key, path);
        RegDeleteTreeW(root, path.c_str());
        RegDeleteKeyW(root, path.c_str());
        deletedPrefix = key + L"\\";
    }
    for (const auto& [key, state] : before) {
        if (state.link || state.listedOnly) continue;
        auto current = now.find(key);
        bool changed = current == now.end() || current->second.values != state.values;
        if (!changed) continue;
        std::wstring path;
        HKEY root = RootOf(key, path);
        RegKey handle;
        if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, handle.Out(), nullptr) !=
            ERROR_SUCCESS) {
            continue;
        }
        if (current != now.end()) {
            for (const auto& [name, value] : current->second.values) {
                if (state.values.count(name) == 0) RegDeleteValueW(handle.Get(), name.c_str());
            }
        }
        for (const auto& [name, value] : state.values) {
            RegSetValueExW(handle.Get(), name.c_str(), 0, value.type, value.data.data(),
                           static_cast<DWORD>(value.data.size()));
        }
    }
}

// Puts the registry back as it was when the guard was made.
class RegistryGuard {
public:
    RegistryGuard() : before_(TakeRegistryState()) {}
    ~RegistryGuard() { RestoreRegistry(before_); }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
    std::set<std::wstring> Changes() const { return RegistryChanges(before_, TakeRegistryState()); }

private:
    RegistryState before_;
};

inline bool ValueExists(HKEY root, const std::wstring& path, const std::wstring& name) {
    return RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Dialogs.

namespace setupbench {
constexpr UINT_PTR DRIVE_TIMER = 0x3A0;
constexpr UINT LEFT_OPEN_MESSAGE = WM_APP + 0x3A1;
struct DriveState {
    DLGPROC procedure = nullptr;
    std::function<void(HWND)> drive;
};
inline thread_local DriveState current;

// The dialog loop shows a modal dialog once its queue is empty; a timer
// comes only then, and the drive waits until the dialog is on screen.
inline INT_PTR CALLBACK DrivenProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == DRIVE_TIMER) {
        if (!IsWindowVisible(dialog)) return TRUE;
        KillTimer(dialog, DRIVE_TIMER);
        auto drive = std::move(current.drive);
        current.drive = nullptr;
        if (drive) drive(dialog);
        PostMessageW(dialog, LEFT_OPEN_MESSAGE, 0, 0);
        return TRUE;
    }
    if (message == LEFT_OPEN_MESSAGE) {
        ADD_FAILURE() << "the test left the dialog open";
        EndDialog(dialog, -2);
        return TRUE;
    }
    INT_PTR result = current.procedure(dialog, message, wParam, lParam);
    if (message == WM_INITDIALOG) SetTimer(dialog, DRIVE_TIMER, 10, nullptr);
    return result;
}
}  // namespace setupbench

// Runs a dialog template of the test program modally with the program's real
// procedure. `drive` runs inside the dialog's own message loop once the
// dialog is up, as a user's clicks would, and must end the dialog.
inline INT_PTR RunDialog(const wchar_t* name, DLGPROC procedure, LPARAM parameter, std::function<void(HWND)> drive,
                         HWND owner = nullptr) {
    setupbench::current.procedure = procedure;
    setupbench::current.drive = std::move(drive);
    return DialogBoxParamW(GetModuleHandleW(nullptr), name, owner, setupbench::DrivenProcedure, parameter);
}

// A click as the user makes it: the button changes state and tells its dialog.
inline void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
inline bool Ticked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
inline bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
inline bool Visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }

inline std::wstring WindowText(HWND window) {
    wchar_t buffer[8192] = {};
    GetWindowTextW(window, buffer, 8192);
    return buffer;
}

inline bool IsDialogWindow(HWND window) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    return std::wstring(name) == L"#32770";
}

// Acts on each dialog or message box of this thread that comes up while the
// watcher lives, from inside whatever modal loop is running then.
class WindowWatcher {
public:
    WindowWatcher(HWND known, std::function<void(HWND)> act) : act_(std::move(act)) {
        seen_.insert(known);
        previous_ = active_;
        active_ = this;
        timer_ = SetTimer(nullptr, 0, 25, OnTimer);
    }
    ~WindowWatcher() {
        KillTimer(nullptr, timer_);
        active_ = previous_;
    }
    WindowWatcher(const WindowWatcher&) = delete;
    WindowWatcher& operator=(const WindowWatcher&) = delete;

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        if (active_ == nullptr) return;
        std::vector<HWND> found;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM list) -> BOOL {
                if (IsDialogWindow(window) && IsWindowVisible(window) && IsWindowEnabled(window)) {
                    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        WindowWatcher* self = active_;
        for (HWND window : found) {
            if (!self->seen_.insert(window).second) continue;
            self->act_(window);
        }
    }

    static inline thread_local WindowWatcher* active_ = nullptr;
    WindowWatcher* previous_ = nullptr;
    std::function<void(HWND)> act_;
    std::set<HWND> seen_;
    UINT_PTR timer_ = 0;
};

// The text and caption of a message box.
inline std::wstring MessageBoxText(HWND box) {
    wchar_t buffer[4096] = {};
    GetDlgItemTextW(box, 0xFFFF, buffer, 4096);
    return buffer;
}

// Counts the dialogs this thread creates and shows while the spy lives.
class DialogSpy {
public:
    DialogSpy() {
        active_ = this;
        cbt_ = SetWindowsHookExW(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
        calls_ = SetWindowsHookExW(WH_CALLWNDPROC, OnCall, nullptr, GetCurrentThreadId());
    }
    ~DialogSpy() {
        UnhookWindowsHookEx(cbt_);
        UnhookWindowsHookEx(calls_);
        active_ = nullptr;
    }
    DialogSpy(const DialogSpy&) = delete;
    DialogSpy& operator=(const DialogSpy&) = delete;
    int Created() const { return created_; }
    int Shown() const { return shown_; }

private:
    static LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_CREATEWND && active_ && IsDialogWindow(reinterpret_cast<HWND>(wParam))) ++active_->created_;
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static LRESULT CALLBACK OnCall(int code, WPARAM wParam, LPARAM lParam) {
        const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && active_ && IsDialogWindow(call->hwnd)) {
            bool showing = (call->message == WM_SHOWWINDOW && call->wParam) ||
                           (call->message == WM_WINDOWPOSCHANGING &&
                            (reinterpret_cast<const WINDOWPOS*>(call->lParam)->flags & SWP_SHOWWINDOW));
            if (showing) ++active_->shown_;
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    static inline DialogSpy* active_ = nullptr;
    HHOOK cbt_ = nullptr;
    HHOOK calls_ = nullptr;
    int created_ = 0;
    int shown_ = 0;
};

// ---------------------------------------------------------------------------
// Windows 11 for the length of a scope (Wine reports Windows 10 only).
class WindowsSystem {
public:
    explicit WindowsSystem(bool windows11) {
        ResetWindowsVersionForTesting();
        if (windows11) PresetWindowsVersionForTesting(10, 0, 22631, L"Microsoft Windows 11 Pro");
    }
    ~WindowsSystem() { ResetWindowsVersionForTesting(); }
    WindowsSystem(const WindowsSystem&) = delete;
    WindowsSystem& operator=(const WindowsSystem&) = delete;
};

inline std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// Shortcuts, templates and settings files that setup writes; the guard
// deletes those that did not exist when it was made.
class SetupFilesGuard {
public:
    explicit SetupFilesGuard(const std::wstring& installFolder) {
        const std::wstring candidates[] = {
            SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox",
            SpecialFolder(CSIDL_PROGRAMS) + L"\\Zelvox",
            SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Zelvox.lnk",
            SpecialFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Zelvox.lnk",
            SpecialFolder(CSIDL_COMMON_STARTMENU) + L"\\Zelvox.lnk",
            installFolder + L"\\qexnew.dat",
            installFolder + L"\\zipnew.dat",
            installFolder + L"\\zelvox.ini",
        };
        for (const std::wstring& path : candidates) {
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) absent_.push_back(path);
        }
    }
    ~SetupFilesGuard() {
        for (const std::wstring& path : absent_) DeleteTree(path);
    }
    SetupFilesGuard(const SetupFilesGuard&) = delete;
    SetupFilesGuard& operator=(const SetupFilesGuard&) = delete;

private:
    std::vector<std::wstring> absent_;
};

constexpr char STALE_GROUP_LINK[] = "a link of an earlier version";

// The common program group with a link of an earlier version in it, which
// setup deletes as it refills the group; the link's path, empty when it
// could not be made.
inline std::wstring PlantStaleGroupLink() {
    const std::wstring group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox";
    const std::wstring link = group + L"\\Old.lnk";
    const bool made = (CreateDirectoryW(group.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) &&
                      WriteBytes(link, STALE_GROUP_LINK);
    return made ? link : L"";
}

// The test program's folder, which setup takes for the installation's.
inline std::wstring InstallFolder() {
    std::wstring folder = GetModulePath();
    RemoveName(folder);
    return folder;
}

// Setup's code run inside the test program: each test starts from a cleared
// run state, and the registry and the files setup writes are put back after it.
class InProcessSetup : public ::testing::Test {
protected:
    RegistryGuard registry_;
    SetupFilesGuard files_{InstallFolder()};
};

// ---------------------------------------------------------------------------
// The order in which this program writes registry values. Wine lists a key's
// values sorted by name, so the order shows only at the call: the recorder
// passes RegSetValueExW of the program's import table through itself.
class ValueWriteRecorder {
public:
    ValueWriteRecorder() {
        slot_ = FindImportSlot("RegSetValueExW");
        if (slot_ == nullptr) {
            ADD_FAILURE() << "RegSetValueExW is not imported";
            return;
        }
        names_.clear();
        original_ = reinterpret_cast<SetValueFunction>(*slot_);
        Patch(reinterpret_cast<void*>(&Recording));
    }
    ~ValueWriteRecorder() {
        if (slot_ != nullptr) Patch(reinterpret_cast<void*>(original_));
    }
    ValueWriteRecorder(const ValueWriteRecorder&) = delete;
    ValueWriteRecorder& operator=(const ValueWriteRecorder&) = delete;
    const std::vector<std::wstring>& Names() const { return names_; }

private:
    using SetValueFunction = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD);

    static LONG WINAPI Recording(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
        names_.push_back(name != nullptr ? name : L"");
        return original_(key, name, reserved, type, data, size);
    }

    static void** FindImportSlot(const char* function) {
        auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); module->Name;
             ++module) {
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                    return reinterpret_cast<void**>(&slots->u1.Function);
                }
            }
        }
        return nullptr;
    }

    void Patch(void* function) {
        DWORD protection = 0;
        VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
        *slot_ = function;
        VirtualProtect(slot_, sizeof(void*), protection, &protection);
    }

    static inline SetValueFunction original_ = nullptr;
    static inline std::vector<std::wstring> names_;
    void** slot_ = nullptr;
};

// ---------------------------------------------------------------------------
// What the program's start-up prepares for its dialogs and writers: COM, the
// program's own resources as the resource module, the rich-edit control and
// the bold title font. Register it once per test program.
class ProgramEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        LoadLanguageModule(GetModuleHandleW(nullptr));
        richEdit_.Reset(LoadSystemLibrary(L"riched20.dll"));
        LoadProgramIcon();
        CreateTitleFont();
    }
    void TearDown() override {
        DeleteTitleFont();
        richEdit_.Reset();
        OleUninitialize();
    }

private:
    UniqueModule richEdit_;
};
