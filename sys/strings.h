#pragma once
// Text toolkit: character classes, bounded copies, numbers, comparison,
// code-page conversion and the type-checked message formatter.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

bool IsDigit(wchar_t c);
bool IsBlank(wchar_t c);
bool IsAsciiLetter(wchar_t c);
wchar_t UpperAscii(wchar_t c);
wchar_t UpperChar(wchar_t c);

// Copies at most capacity - 1 characters and always terminates; capacity 0
// writes nothing.
void CopyBounded(char* destination, const char* source, size_t capacity);
void CopyBounded(wchar_t* destination, const wchar_t* source, size_t capacity);

// The destination is a key buffer of KEY_BUFFER_BYTES bytes.
constexpr size_t KEY_BUFFER_BYTES = 100;
void AppendBounded(char* destination, const char* source);

constexpr size_t INT_TEXT_CAPACITY = 20;
void IntToText(int64_t value, wchar_t (&destination)[INT_TEXT_CAPACITY]);
std::wstring IntToText(int64_t value);
int64_t TextToInt(const std::wstring& text);

void TrimTrailingSpace(std::wstring& text);

// 0 when equal without regard to case.
int CompareNoCase(const wchar_t* a, const wchar_t* b);
bool EqualNoCase(const std::wstring& a, const std::wstring& b);
// Whether two names are one name as the file system and the registry see
// them: unit by unit, letter case aside, with none of the linguistic rules
// that make different names (an ignorable character, a ligature) compare
// equal. Every decision that two names are the same entry takes this.
bool SameName(const std::wstring& a, const std::wstring& b);
// 0 when the first n characters are equal without regard to case.
int CompareNoCaseN(const wchar_t* a, const wchar_t* b, int n);

bool WideToAnsi(const wchar_t* source, char* buffer, int capacity);
bool AnsiToWide(const char* source, wchar_t* buffer, int capacity);
bool WideToAnsi(const std::wstring& source, std::string& result);
bool AnsiToWide(const std::string& source, std::wstring& result);
bool Utf8ToWide(const char* source, wchar_t* buffer, int capacity);
bool IsValidUtf8(const unsigned char* bytes, size_t count);

// How a call that fills a caller's buffer counts the text it wrote.
enum class TextCount { WithoutTerminator, WithTerminator };

// The text of a Win32 call that fills a buffer it is given, call(buffer,
// capacity), and answers with the text's length, or with the size it needs
// when the buffer is too small, or 0 on failure: called again with as much
// room as it asked for until the text fits. False when the call fails.
template <typename Call>
bool CallForString(Call call, std::wstring& text, TextCount count = TextCount::WithoutTerminator,
                   DWORD capacity = MAX_PATH) {
    std::vector<wchar_t> buffer(capacity);
    for (;;) {
        const DWORD answer = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (answer == 0) return false;
        const bool fits = count == TextCount::WithTerminator ? answer <= buffer.size() : answer < buffer.size();
        if (fits) {
            // The count may reach past a NUL in the text: the text ends there.
            const size_t length = count == TextCount::WithTerminator ? answer - 1 : answer;
            text.assign(buffer.data(), wcsnlen(buffer.data(), length));
            return true;
        }
        buffer.resize(answer);
    }
}

// One argument of FormatText, with its type, so that a conversion of a
// translated format never reads an argument as something it is not.
struct FormatArg {
    enum class Kind { Text, Signed, Unsigned, Float, Pointer };
    Kind kind;
    const wchar_t* text = nullptr;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    double floatValue = 0;
    const void* pointer = nullptr;

    FormatArg(const wchar_t* value) : kind(Kind::Text), text(value ? value : L"") {}
    FormatArg(const std::wstring& value) : kind(Kind::Text), text(value.c_str()) {}
    FormatArg(int value) : kind(Kind::Signed), signedValue(value), unsignedValue(static_cast<unsigned>(value)) {}
    FormatArg(long value) : kind(Kind::Signed), signedValue(value), unsignedValue(static_cast<unsigned long>(value)) {}
    FormatArg(long long value)
        : kind(Kind::Signed), signedValue(value), unsignedValue(static_cast<unsigned long long>(value)) {}
    FormatArg(unsigned value) : kind(Kind::Unsigned), signedValue(value), unsignedValue(value) {}
    FormatArg(unsigned long value)
        : kind(Kind::Unsigned), signedValue(static_cast<int64_t>(value)), unsignedValue(value) {}
    FormatArg(unsigned long long value)
        : kind(Kind::Unsigned), signedValue(static_cast<int64_t>(value)), unsignedValue(value) {}
    FormatArg(double value) : kind(Kind::Float), floatValue(value) {}
    FormatArg(const void* value) : kind(Kind::Pointer), pointer(value) {}
    // Narrow text has no conversion here: pass it converted to wide text.
    FormatArg(const char*) = delete;
    FormatArg(const std::string&) = delete;
};

std::wstring& FormatTextArgs(std::wstring& output, const wchar_t* format, const FormatArg* args, size_t count);

// printf-style formatting of wide text. "%s" (with or without a size
// modifier) takes a wide text, an LF without a CR before it becomes CR LF,
// and the result is cut at 262,143 characters. Formats may come from a
// translation: a conversion whose argument is missing or of another kind is
// written out as it stands, and no argument is ever read that was not passed.
template <typename... Args>
std::wstring& FormatText(std::wstring& output, const wchar_t* format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatTextArgs(output, format, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatTextArgs(output, format, list, sizeof...(Args));
    }
}
