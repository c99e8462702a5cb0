/*
 * Keeps process-wide UI state: the program icon, a bold title font sized from the screen DPI, and
 * a switch that turns message boxes into log lines. ShowMessage logs each question and its answer
 * around MessageBoxW. CreateTitleFont must run before TitleFont has a font to return, and
 * DeleteTitleFont releases it.
 */
#include "ui/ui.h"

#include "lang/text.h"
#include "sys/handles.h"
#include "sys/log.h"
#include "sys/strings.h"

namespace {

HICON programIcon = nullptr;
bool messagesSilenced = false;
UniqueGdiObject titleFont;
// Read on the first DialogFontHeight call; 0 means not read yet, and it stays 0 when no screen DC
// could be got.
int screenDpi = 0;

std::wstring AnswerName(int answer) {
    switch (answer) {
        case IDOK: return L"OK";
        case IDCANCEL: return L"Cancel";
        case IDYES: return L"Yes";
        case IDNO: return L"No";
        // Any other button's answer is logged as its number.
        default: return IntToText(answer);
    }
}

}  // namespace

int ShowMessage(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
    if (IsRightToLeft()) flags |= MB_RIGHT | MB_RTLREADING;
    if (messagesSilenced) {
        LogLine(L"message", L"not shown in a silent run: " + caption + L": " + LinesJoined(text));
        return 0;
    }
    LogLine(L"message", caption + L": " + LinesJoined(text));
    const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
    LogLine(L"message", L"answered " + AnswerName(answer));
    return answer;
}

void SilenceMessages(bool silenced) { messagesSilenced = silenced; }
bool MessagesSilenced() { return messagesSilenced; }

bool SomeoneCanAnswer() {
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    // A station that cannot be asked is taken as it usually is: visible.
    if (station == nullptr || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr)) {
        return true;
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

int DialogFontHeight() {
    if (screenDpi == 0) {
        if (HDC dc = GetDC(nullptr)) {
            screenDpi = GetDeviceCaps(dc, LOGPIXELSY);
            ReleaseDC(nullptr, dc);
        }
    }
    // A negative height asks for the character height in pixels, scaled from 96 DPI: at 144 DPI,
    // -12 * 144 / 96 = -18. With screenDpi still 0 the height is 0, the font's default size.
    return -12 * screenDpi / 96;
}

void ReadLeftToRight(HWND window) {
    constexpr LONG RIGHT_TO_LEFT_STYLES = WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT;
    SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) & ~RIGHT_TO_LEFT_STYLES);
}

HICON ProgramIcon() { return programIcon; }
HFONT TitleFont() { return static_cast<HFONT>(titleFont.Get()); }

void LoadProgramIcon() {
    programIcon = LoadIconW(ResourceModule(), L"QEXICON");
    // The program's own icon is tried only when it is a different module, so a failed load is not
    // repeated.
    if (programIcon == nullptr && ResourceModule() != ProgramInstance()) {
        programIcon = LoadIconW(ProgramInstance(), L"QEXICON");
    }
}

void CreateTitleFont() {
    // A second call keeps the first font and its first DPI.
    if (titleFont) return;
    titleFont.Reset(
        CreateFontW(DialogFontHeight(), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0, L"MS Shell Dlg"));
}

void DeleteTitleFont() { titleFont.Reset(); }
