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

std::wstring TimeStampText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::wstring text;
    return FormatText(text, L"%04d-%02d-%02d %02d:%02d:%02d.%03d", int{now.wYear}, int{now.wMonth}, int{now.wDay},
                      int{now.wHour}, int{now.wMinute}, int{now.wSecond}, int{now.wMilliseconds});
}

}  // namespace

bool OpenRunLog(const std::wstring& path) {
    CloseRunLog();
    if (path.empty()) return false;
    // Only the final name is kept from being a link here; the folders on the
    // way are the administrator's choice, as with any program's log.
    UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || !IsPlainFileOfItsOwn(file.Get())) return false;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.Get(), &size)) return false;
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
    const size_t indent = line.size();
    for (wchar_t c : text) {
        if (c == L'\r') continue;
        if (c == L'\n') {
            line += L"\r\n";
            line.append(indent, L' ');
        } else {
            line += c;
        }
    }
    line += L"\r\n";
    WriteBytes(Utf8(line));
}
