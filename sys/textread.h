#pragma once
// Whole text files in the ANSI code page, UTF-8 or UTF-16, read into a list
// of their non-empty lines.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Strings kept end to end in one buffer, each followed by its NUL.
class StringList {
public:
    void Reset();
    // Copies the text up to its first NUL.
    void Add(const std::wstring& text);
    // The next string in the order added; false after the last. The pointer
    // stays valid until the next Add or Reset.
    bool Next(const wchar_t*& text);
    size_t Count() const { return count_; }

private:
    std::vector<wchar_t> buffer_;
    size_t readPosition_ = 0;
    size_t count_ = 0;
};

enum class TextEncoding { Ansi, Utf16, Utf8 };

TextEncoding DetectTextEncoding(const unsigned char* bytes, size_t count);
// Adds every non-empty line of the file, with trailing blanks removed;
// false when the file cannot be opened, or holds more than maxBytes (then
// refused with a line in the run's log, and nothing read).
bool ReadTextLines(const std::wstring& path, StringList& lines, uint64_t maxBytes);
// The same for a file already open for reading, which path names in the log.
bool ReadTextLines(HANDLE file, const std::wstring& path, StringList& lines, uint64_t maxBytes);
