/*
 * Localises and resizes dialogs from the language file. DialogPreHandler runs ahead of a dialog
 * procedure: it mirrors the layout on WM_SETFONT, localises on WM_INITDIALOG, and shows help.
 * LocaliseDialog sets control texts, reads a "SIZE" text of two percentages, grows the window and
 * then each child by them, and sets the caption. ShowDialog loads the template from the resource
 * module, falling back to the program's own instance.
 */
#include "ui/dialog.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "lang/langfile.h"
#include "lang/text.h"
#include "sys/strings.h"
#include "ui/help.h"

namespace {

constexpr size_t SCALE_TEXT_CAPACITY = 512;
constexpr size_t DIALOG_TEXT_CAPACITY = 1024;
// Bounds the sibling walk, so a chain that never returns to the first child still ends.
constexpr int MAX_SCALED_CHILDREN = 512;

// Sizes are worked out in 64 bits, so that no percentage a translation
// writes can overflow them, and only then brought into a window's range.
int ToCoordinate(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

// Integer percentage, truncating toward zero: 75 at 150 gives 112.
int64_t Scale(int64_t value, int percent) { return value * percent / 100; }

// Builds the dialog's key prefix with an empty item name. Each language key that has a nonzero id
// and starts with that prefix sets its control's text. A key whose text is not found leaves the
// template's text.
void SetControlTexts(HWND dialog, const wchar_t* name) {
    char prefix[DIALOG_KEY_CAPACITY];
    MakeDialogKey(name, L"", prefix);
    const size_t prefixLength = std::strlen(prefix);
    for (const LanguageKey& key : LANGUAGE_KEYS) {
        if (key.id == 0 || std::strncmp(key.name, prefix, prefixLength) != 0) continue;
        wchar_t text[DIALOG_TEXT_CAPACITY];
        if (FindLanguageText(key.name, text, DIALOG_TEXT_CAPACITY)) SetDlgItemTextW(dialog, key.id, text);
    }
}

// Children keep their place relative to the client area's corner, which the
// dialog's frame sizes locate on the screen.
void ScaleChildren(HWND dialog, const RECT& window, int64_t frameWidth, int64_t frameHeight, int sx, int sy) {
    // Frame height less one fixed border leaves the caption and top border, so y is measured from
    // the client area's top.
    const int64_t top = frameHeight - GetSystemMetrics(SM_CYFIXEDFRAME);
    // A mirrored dialog places its children from the client area's right
    // edge, and keeps them there as it grows: they are measured from it.
    const bool mirrored = (GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
    const HWND first = GetWindow(dialog, GW_CHILD);
    HWND child = first;
    for (int count = 0; child != nullptr && count < MAX_SCALED_CHILDREN; ++count) {
        RECT r;
        GetWindowRect(child, &r);
        // Unmirrored example: window.left 100, frameWidth 6, child left 113 gives 113 - 3 - 100 =
        // 10, and 15 at 150 percent.
        const int64_t x = mirrored ? Scale(int64_t{window.right} - r.right - frameWidth / 2, sx)
                                   : Scale(int64_t{r.left} - frameWidth / 2 - window.left, sx);
        const int64_t y = Scale(int64_t{r.top} - top - window.top, sy);
        const int64_t width = Scale(int64_t{r.right} - r.left + 1, sx);
        int64_t height = Scale(int64_t{r.bottom} - r.top + 1, sy);
        // A drop-down combo box's height includes its list.
        if (IsComboBox(child) && (GetWindowLongW(child, GWL_STYLE) & 3) != CBS_SIMPLE) {
            RECT dropped = {};
            SendMessageW(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            height += Scale(int64_t{dropped.bottom} - dropped.top + 1, sy);
        }
        SetWindowPos(child, nullptr, ToCoordinate(x), ToCoordinate(y), ToCoordinate(width), ToCoordinate(height),
                     SWP_NOZORDER | SWP_NOOWNERZORDER);
        child = GetWindow(child, GW_HWNDNEXT);
        // GW_HWNDNEXT is followed until the chain ends or wraps back to the first child.
        if (child == first) break;
    }
}

}  // namespace

// Returns true only for WM_HELP, which it handles fully; every other message returns false so the
// caller's procedure still runs. Result is set to 1 on every path.
bool DialogPreHandler(HWND dialog, UINT message, WPARAM wParam, LPARAM, const wchar_t* name, const wchar_t* topic,
                      INT_PTR& result) {
    result = 1;
    switch (message) {
        // WM_SETFONT comes before WM_INITDIALOG, so the mirrored layout is in place before texts
        // and sizes are applied.
        case WM_SETFONT: ApplyRightToLeftStyle(dialog); return false;
        case WM_HELP:
            if (topic != nullptr) ShowHelp(topic);
            return true;
        case WM_INITDIALOG:
            if (name != nullptr) LocaliseDialog(dialog, name);
            return false;
        case WM_COMMAND:
            // Help is shown, but false lets the dialog procedure still see the command.
            if (LOWORD(wParam) == IDHELP && topic != nullptr) ShowHelp(topic);
            return false;
        default: return false;
    }
}

// A text of "120*150" gives sx 120, sy 150 and true. A missing asterisk, a side at or below zero,
// or 100*100 returns false, and LocaliseDialog then leaves sizes alone. Sx and sy may be
// overwritten even when false is returned.
bool GetDialogScale(const wchar_t* name, int& sx, int& sy) {
    wchar_t text[SCALE_TEXT_CAPACITY];
    if (!GetDialogText(name, L"SIZE", text, SCALE_TEXT_CAPACITY)) return false;
    const wchar_t* star = std::wcschr(text, L'*');
    if (star == nullptr) return false;
    // Any percentage above INT_MAX is as good as INT_MAX.
    auto percent = [](const std::wstring& number) {
        return static_cast<int>(std::clamp<int64_t>(TextToInt(number), INT_MIN, INT_MAX));
    };
    sx = percent(text);  // the number stops at the asterisk
    sy = percent(star + 1);
    return sx > 0 && sy > 0 && !(sx == 100 && sy == 100);
}

void LocaliseDialog(HWND dialog, const wchar_t* name) {
    SetControlTexts(dialog, name);
    int sx = 100, sy = 100;
    const bool scaled = GetDialogScale(name, sx, sy);

    RECT window, client;
    GetWindowRect(dialog, &window);
    GetClientRect(dialog, &client);
    const int64_t width = int64_t{window.right} - window.left + 1;
    const int64_t height = int64_t{window.bottom} - window.top + 1;
    // The frame is what the window has beyond the client area; only the client area is scaled, so
    // the frame keeps its size.
    const int64_t frameWidth = width - client.right;
    const int64_t frameHeight = height - client.bottom;

    if (scaled) {
        const int64_t newWidth = Scale(client.right, sx) + frameWidth;
        const int64_t newHeight = Scale(client.bottom, sy) + frameHeight;
        // A centred dialog stays centred on its old centre; any other keeps
        // its top-left corner.
        const int64_t x = std::max<int64_t>(0, window.left + (width - newWidth) / 2);
        const int64_t y = std::max<int64_t>(0, window.top + (height - newHeight) / 2);
        UINT flags = SWP_NOZORDER | SWP_NOOWNERZORDER;
        if ((GetWindowLongPtrW(dialog, GWL_STYLE) & DS_CENTER) == 0) flags |= SWP_NOMOVE;
        SetWindowPos(dialog, nullptr, ToCoordinate(x), ToCoordinate(y), ToCoordinate(newWidth), ToCoordinate(newHeight),
                     flags);
        // Re-read because a centred dialog has moved, and the children's offsets are measured from
        // the window's new corner.
        GetWindowRect(dialog, &window);
    }

    wchar_t caption[DIALOG_TEXT_CAPACITY];
    if (GetDialogText(name, L"CAPTION", caption, DIALOG_TEXT_CAPACITY)) SetWindowTextW(dialog, caption);

    if (scaled) ScaleChildren(dialog, window, frameWidth, frameHeight, sx, sy);
}

void ApplyRightToLeftStyle(HWND window) {
    if (!IsRightToLeft()) return;
    // Only adds the mirrored layout; a window already mirrored keeps it when the language is not
    // right-to-left.
    SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
}

void EnableDlgItem(HWND dialog, int id, bool enable) { EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE); }

void HideDlgItem(HWND dialog, int id) { ShowWindow(GetDlgItem(dialog, id), SW_HIDE); }

void SetDlgItemString(HWND dialog, int id, const std::wstring& text) { SetDlgItemTextW(dialog, id, text.c_str()); }

std::wstring GetWindowClass(HWND window) {
    wchar_t name[256];
    const int length = GetClassNameW(window, name, 256);
    // An empty string when GetClassNameW fails.
    return length > 0 ? std::wstring(name, length) : std::wstring();
}

// Exact, case-sensitive comparison with the class name.
bool IsComboBox(HWND window) { return GetWindowClass(window) == L"ComboBox"; }

INT_PTR ShowDialog(const wchar_t* name, HWND owner, DLGPROC procedure, LPARAM parameter) {
    INT_PTR result = DialogBoxParamW(ResourceModule(), name, owner, procedure, parameter);
    // -1 is DialogBoxParamW's failure; the retry happens only when the program instance is a
    // different module.
    if (result == -1 && ResourceModule() != ProgramInstance()) {
        result = DialogBoxParamW(ProgramInstance(), name, owner, procedure, parameter);
    }
    return result;
}
