/*
 * Reads a whole file through a caller-supplied read function into a byte vector, then decides
 * between ANSI, UTF-8 behind its mark and UTF-16 behind its mark. It converts the bytes to wide
 * text and appends each non-empty, right-trimmed line to a StringList. The two ReadTextLines
 * overloads differ only in how they get the length and the read function. ReadOpenedLines checks
 * the size, reads, converts and splits, in that order. StringList keeps its strings NUL-terminated
 * end to end in one wchar_t vector: Add appends, and Next moves a cursor through that vector until
 * it reaches the end.
 */
#include "sys/textread.h"

#include <cwchar>
#include <initializer_list>

#include "sys/diskfile.h"
#include "sys/log.h"
#include "sys/strings.h"

namespace {

// Both the chunk asked of each read call and the spare room kept past the bytes read so far.
constexpr size_t READ_STEP = 4096;

// False when the file holds more than maxBytes, also when it grows while
// it is read. read(buffer, count) gives the number of bytes read, 0 at the end.
template <typename Read>
bool ReadWholeFile(Read read, uint64_t maxBytes, std::vector<unsigned char>& bytes) {
    // The buffer holds count bytes plus READ_STEP free ones, so each read can fill a whole step;
    // e.g. after reads of 4096 and 100 bytes, count is 4196 and the buffer is 8292 bytes.
    bytes.assign(READ_STEP, 0);
    size_t count = 0;
    for (;;) {
        const uint32_t n = read(bytes.data() + count, static_cast<uint32_t>(READ_STEP));
        if (n == 0) break;
        count += n;
        // Checked after each read, so a file that grows past maxBytes after its length was taken
        // is still refused.
        if (count > maxBytes) return false;
        bytes.resize(count + READ_STEP);
    }
    // Drops the spare step left unfilled by the last read.
    bytes.resize(count);
    return true;
}

bool StartsWith(const std::vector<unsigned char>& bytes, std::initializer_list<unsigned char> mark) {
    if (bytes.size() < mark.size()) return false;
    size_t i = 0;
    for (unsigned char b : mark) {
        if (bytes[i++] != b) return false;
    }
    return true;
}

std::wstring ToWide(std::vector<unsigned char>& bytes) {
    const size_t count = bytes.size();
    const TextEncoding encoding = DetectTextEncoding(bytes.data(), count);

    if (encoding == TextEncoding::Utf16) {
        // Detection says UTF-16 only behind one of the two marks.
        const bool bigEndian = StartsWith(bytes, {0xFE, 0xFF});
        std::wstring text;
        text.reserve(count / 2);
        // Starts after the two-byte mark and stops before an odd last byte, which is dropped; e.g.
        // FE FF 00 41 gives the single character 0x0041.
        for (size_t i = 2; i + 1 < count; i += 2) {
            const unsigned first = bytes[i], second = bytes[i + 1];
            text.push_back(static_cast<wchar_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
        }
        return text;
    }

    // The added zero lets the conversions read the bytes as a C string; wide gets one slot per
    // byte plus one for its terminator.
    bytes.push_back(0);
    std::vector<wchar_t> wide(count + 1, L'\0');
    const int capacity = static_cast<int>(wide.size());
    if (encoding == TextEncoding::Utf8) {
        // The +3 skips the UTF-8 mark, which DetectTextEncoding requires before it answers Utf8.
        Utf8ToWide(reinterpret_cast<const char*>(bytes.data() + 3), wide.data(), capacity);
    } else {
        AnsiToWide(reinterpret_cast<const char*>(bytes.data()), wide.data(), capacity);
    }
    // Building the wstring from a pointer stops at the first NUL, so the unused slots of wide are
    // left out.
    return wide.data();
}

void AddLines(const std::wstring& text, StringList& lines) {
    // A NUL inside the text ends it.
    const size_t end = text.find(L'\0');
    const size_t length = end == std::wstring::npos ? text.size() : end;
    size_t position = 0;
    while (position < length) {
        // Either CR or LF ends a line, so CRLF, LF and lone CR endings all split the text.
        size_t lineEnd = text.find_first_of(L"\r\n", position);
        // The lineEnd > length test handles a line break that lies after an inner NUL.
        if (lineEnd == std::wstring::npos || lineEnd > length) lineEnd = length;
        std::wstring line = text.substr(position, lineEnd - position);
        TrimTrailingSpace(line);
        // Lines that trim down to nothing are not added.
        if (!line.empty()) lines.Add(line);
        // Skips the whole run of CR and LF characters, so blank lines between lines vanish; e.g.
        // "a\r\n\r\nb" yields only a and b.
        position = text.find_first_not_of(L"\r\n", lineEnd);
        if (position == std::wstring::npos) break;
    }
}

// The lines of a file open for reading, whose length is known.
template <typename Read>
bool ReadOpenedLines(int64_t length, Read read, const std::wstring& path, StringList& lines, uint64_t maxBytes) {
    std::vector<unsigned char> bytes;
    // A negative length means the size could not be taken; it is refused like an oversized file,
    // with the same log line.
    if (length < 0 || static_cast<uint64_t>(length) > maxBytes || !ReadWholeFile(read, maxBytes, bytes)) {
        LogLine(L"file",
                L"refused " + path + L": larger than " + IntToText(static_cast<int64_t>(maxBytes)) + L" bytes");
        return false;
    }
    AddLines(ToWide(bytes), lines);
    return true;
}

}  // namespace

void StringList::Reset() {
    buffer_.clear();
    // Rewinding here makes Next start again from the first string added after the reset.
    readPosition_ = 0;
    count_ = 0;
}

void StringList::Add(const std::wstring& text) {
    const wchar_t* start = text.c_str();
    // wcslen stops at the first NUL, so only the text before an inner NUL is kept; the +1 copies
    // the terminator that Next uses to find where the following string starts.
    buffer_.insert(buffer_.end(), start, start + wcslen(start) + 1);
    ++count_;
}

bool StringList::Next(const wchar_t*& text) {
    // readPosition_ only moves forward, so after the last string every later call is false until
    // Reset.
    if (readPosition_ >= buffer_.size()) return false;
    text = buffer_.data() + readPosition_;
    readPosition_ += wcslen(text) + 1;
    return true;
}

TextEncoding DetectTextEncoding(const unsigned char* bytes, size_t count) {
    // The mark alone is not enough: at least one byte must follow it, and the bytes after it must
    // be valid UTF-8; otherwise the checks below decide.
    if (count >= 4 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF && IsValidUtf8(bytes + 3, count - 3)) {
        return TextEncoding::Utf8;
    }
    if (count < 3) return TextEncoding::Ansi;
    size_t probe;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        // With the little-endian mark each unit's high byte is its second, so the first one after
        // the mark is at index 3; with the big-endian mark it is at index 2.
        probe = 3;
    } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        probe = 2;
    } else {
        return TextEncoding::Ansi;
    }
    // Latin text has zero high-order bytes; 8-bit text that merely starts
    // with mark-like bytes rarely has control bytes in every other place.
    for (; probe < count; probe += 2) {
        const unsigned char high = bytes[probe];
        // One high byte in the control range, other than LF or CR, decides UTF-16; e.g. FF FE 41
        // 00 finds 0 at index 3, while FF FE 41 42 finds 0x42 and stays ANSI.
        if (high < 0x20 && high != 0x0A && high != 0x0D) return TextEncoding::Utf16;
    }
    return TextEncoding::Ansi;
}

bool ReadTextLines(const std::wstring& path, StringList& lines, uint64_t maxBytes) {
    DiskFile file;
    if (!file.Open(path, OpenFlags::Read)) return false;
    return ReadOpenedLines(
        file.FileLength(), [&](void* buffer, uint32_t count) { return file.Read(buffer, count); }, path, lines,
        maxBytes);
}

bool ReadTextLines(HANDLE file, const std::wstring& path, StringList& lines, uint64_t maxBytes) {
    LARGE_INTEGER length;
    return ReadOpenedLines(
        GetFileSizeEx(file, &length) ? length.QuadPart : -1,
        [file](void* buffer, uint32_t count) {
            DWORD read = 0;
            // A failed ReadFile counts as the end of the file, so reading stops with what has been
            // read so far.
            return ReadFile(file, buffer, count, &read, nullptr) ? static_cast<uint32_t>(read) : 0;
        },
        path, lines, maxBytes);
}
