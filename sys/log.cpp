#include "sys/log.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "sys/handles.h"
#include "sys/strings.h"

namespace {

constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";
constexpr size_t TOPIC_WIDTH = 10;

// The run has one log at most, opened at start-up; the layers that change
// the machine write to it wherever they are called from.
UniqueHandle logFile;

void WriteBytes(const std::string& bytes) {
    if (!logFile || bytes.empty()) return;
    DWORD written = 0;
    // Appending is the handle's only right, so every write lands at the end,
    // also when another run logs into the same file at the same time.
    if (!WriteFile(logFile.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        logFile.Reset();
    }
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// Characters that would start a new line, move the cursor or be taken by
// a reader as a line's end: C0, DEL, C1 and the two Unicode separators.
bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

void AppendEscaped(std::wstring& line, wchar_t c) {
    const wchar_t digits[] = L"0123456789ABCDEF";
    line += L"<U+";
    for (int shift = 12; shift >= 0; shift -= 4) line += digits[(c >> shift) & 0xF];
    line += L'>';
}

std::wstring TimeStampText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::wstring text;
    return FormatText(text, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", int{now.wYear}, int{now.wMonth}, int{now.wDay},
                      int{now.wHour}, int{now.wMinute}, int{now.wSecond}, int{now.wMilliseconds});
}

}  // namespace

bool StartRunLog(UniqueHandle file) {
    CloseRunLog();
    LARGE_INTEGER size = {};
    if (!file || !GetFileSizeEx(file.Get(), &size)) return false;
    logFile = std::move(file);
    if (size.QuadPart == 0) WriteBytes(UTF8_BOM);
    return IsRunLogOpen();
}

bool IsRunLogOpen() { return logFile.Valid(); }

void CloseRunLog() { logFile.Reset(); }

void LogLine(const wchar_t* topic, const std::wstring& text) {
    if (!logFile) return;
    std::wstring line = TimeStampText() + L"  " + topic;
    line.resize(std::max(line.size() + 1, 25 + TOPIC_WIDTH), L' ');
    // Names and values from outside the program never break the line.
    for (wchar_t c : text) {
        if (IsControl(c)) {
            AppendEscaped(line, c);
        } else {
            line += c;
        }
    }
    line += L"\r\n";
    WriteBytes(Utf8(line));
}

std::wstring LinesJoined(const std::wstring& text) {
    std::wstring line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\r' && text[i] != L'\n') {
            line += text[i];
        } else if (i == 0 || (text[i - 1] != L'\r' && text[i - 1] != L'\n')) {
            line += L' ';
        }
    }
    return line;
}
