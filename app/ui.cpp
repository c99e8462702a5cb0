/*
 * Holds the process's shared window helpers: message boxes that are logged and mirrored for
 * right-to-left languages, a DPI-scaled dialog font height, folder and environment lookups, and
 * library loading limited to the system folder. Three file-level values carry state between calls:
 * the icon exists once LoadProgramIcon has run, the title font between CreateTitleFont and
 * DeleteTitleFont, and the screen DPI once it is first read.
 */
#include "app/ui.h"

#include <shlobj.h>

#include <vector>

#include "lang/text.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

HICON programIcon = nullptr;
HFONT titleFont = nullptr;
// Zero means not read yet; if GetDC fails it stays zero and is tried again on the next call.
int screenDpi = 0;

// Answers other than these four are logged as their number, so IDRETRY appears as "4".
std::wstring AnswerName(int answer) {
    switch (answer) {
    case IDOK: return L"OK";
    case IDCANCEL: return L"Cancel";
    case IDYES: return L"Yes";
    case IDNO: return L"No";
    default: return IntToText(answer);
    }
}

}  // namespace

int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
    if (IsRightToLeft()) flags |= MB_RIGHT | MB_RTLREADING;
    // The text is logged before the box opens, so a run that never gets an answer still shows what
    // it asked.
    LogLine(L"message", caption + L": " + text);
    const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
    LogLine(L"message", L"answered " + AnswerName(answer));
    return answer;
}

int DialogFontHeight() {
    if (screenDpi == 0) {
        if (HDC dc = GetDC(nullptr)) {
            screenDpi = GetDeviceCaps(dc, LOGPIXELSY);
            ReleaseDC(nullptr, dc);
        }
    }
    // The negative height asks for the character height rather than the cell height. At 96 DPI
    // this is -12; at 144 DPI it is -12 * 144 / 96 = -18. A DPI of zero gives 0, the font's
    // default height.
    return -12 * screenDpi / 96;
}

void ClearRtlReading(HWND window) {
    if (!IsRightToLeft()) return;
    SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) & ~WS_EX_RTLREADING);
}

bool GetSpecialFolder(std::wstring& path, int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) == S_OK) {
        path = buffer;
        return true;
    }
    // On failure the path holds this placeholder rather than staying empty.
    path = L"unknown_folder";
    return false;
}

bool GetDesktopFolder(std::wstring& path) { return GetSpecialFolder(path, CSIDL_DESKTOPDIRECTORY); }

bool GetEnvironmentText(const wchar_t* name, std::wstring& value) {
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD result = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A value that does not fit makes the call return the size it needs, terminator included. A
    // 400-character value returns 401 here, and the second read then returns 400.
    if (result >= buffer.size()) {
        buffer.assign(result, L'\0');
        result = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (result >= buffer.size()) return false;  // it grew again meanwhile
    }
    // A missing or empty variable leaves value untouched.
    if (result == 0) return false;
    value.assign(buffer.data(), result);
    return true;
}

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
    // The system folder only, for the library and for every library it
    // brings in after it.
    if (HMODULE module = LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
    // Systems that predate the flag refuse it: there, the full path.
    if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    wchar_t folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // A length of MAX_PATH or more means the folder did not fit in the buffer.
    if (length == 0 || length >= MAX_PATH) return nullptr;
    return LoadLibraryW(JoinPath(folder, fileName).c_str());
}

void HardenDllSearch() {
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (kernel == nullptr) return;
    // Every library this process loads from now on, and every library those
    // bring in or load later, comes from the system folder: never from the
    // program's own folder, which may be one that others can write.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    auto setDefaultDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefaultDirectories != nullptr && setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    // Without that call, at least not the current folder.
    using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCWSTR);
    auto setDllDirectory = reinterpret_cast<SetDllDirectoryFunction>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
    if (setDllDirectory != nullptr) setDllDirectory(L"");
}

HICON ProgramIcon() { return programIcon; }
HFONT TitleFont() { return titleFont; }

void LoadProgramIcon() {
    programIcon = LoadIconW(ResourceModule(), L"QEXICON");
    // The icon is taken from the resource module first, and from the program itself only when that
    // is a different module.
    if (programIcon == nullptr && ResourceModule() != ProgramInstance()) {
        programIcon = LoadIconW(ProgramInstance(), L"QEXICON");
    }
}

void CreateTitleFont() {
    // Only the first call creates the font; later calls keep it until DeleteTitleFont runs.
    if (titleFont != nullptr) return;
    titleFont = CreateFontW(DialogFontHeight(), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0, L"MS Shell Dlg");
}

void DeleteTitleFont() {
    if (titleFont != nullptr) DeleteObject(titleFont);
    // Clearing the handle lets a later CreateTitleFont make a new font and makes a second delete
    // do nothing.
    titleFont = nullptr;
}
