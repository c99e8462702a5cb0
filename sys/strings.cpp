/*
 * Holds the program's text helpers: character tests, bounded copies of C strings, integer text,
 * case-insensitive comparison, code-page and UTF-8 conversion, and the message formatter.
 * FormatTextArgs first turns bare LFs into CR LF. A Formatter then walks the format, reading each
 * conversion into a Directive and taking the typed FormatArg entries strictly in order. A
 * conversion whose argument matches in kind is written through _snwprintf with a rebuilt pattern;
 * any other is copied verbatim. Every append is bounded by FORMAT_LIMIT.
 */
#include "sys/strings.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <vector>

namespace {

// SORT_STRINGSORT gives hyphens and apostrophes the weight of symbols instead of the special
// word-sort treatment.
constexpr DWORD COMPARE_FLAGS = NORM_IGNORECASE | SORT_STRINGSORT;
// Formatted texts are cut here; a translation can ask for no more.
constexpr size_t FORMAT_LIMIT = 262144;

}  // namespace

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c; }

wchar_t UpperChar(wchar_t c) {
    // The single-character form of CharUpperW: the character in place of the pointer.
    return static_cast<wchar_t>(
        reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

template <typename Char>
static void CopyBoundedImpl(Char* destination, const Char* source, size_t capacity) {
    if (capacity == 0) return;
    size_t i = 0;
    // The loop stops one short of capacity so the terminator always fits: capacity 4 and source
    // "abcdef" give "abc" and a NUL at index 3.
    for (; i + 1 < capacity && source[i] != 0; ++i) destination[i] = source[i];
    destination[i] = 0;
}

void CopyBounded(char* destination, const char* source, size_t capacity) {
    CopyBoundedImpl(destination, source, capacity);
}

void CopyBounded(wchar_t* destination, const wchar_t* source, size_t capacity) {
    CopyBoundedImpl(destination, source, capacity);
}

void AppendBounded(char* destination, const char* source) {
    // A destination with no NUL within KEY_BUFFER_BYTES is left unchanged. Otherwise the copy gets
    // the remaining room, terminator included: with 97 characters present, two more characters and
    // a NUL are written.
    size_t length = strnlen(destination, KEY_BUFFER_BYTES);
    if (length >= KEY_BUFFER_BYTES) return;
    CopyBounded(destination + length, source, KEY_BUFFER_BYTES - length);
}

void IntToText(int64_t value, wchar_t (&destination)[INT_TEXT_CAPACITY]) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude 9223372036854775808
    // does not fit a signed value.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    wchar_t digits[INT_TEXT_CAPACITY];
    size_t count = 0;
    // INT_TEXT_CAPACITY is 20, so one place is for the NUL and 19 for the text; a negative value
    // spends one of them on the sign.
    const size_t maxDigits = negative ? 18 : 19;
    // Digits come out lowest first and are copied back in reverse; the do-while makes 0 give "0".
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < maxDigits);
    size_t out = 0;
    if (negative) destination[out++] = L'-';
    while (count > 0) destination[out++] = digits[--count];
    destination[out] = 0;
}

std::wstring IntToText(int64_t value) {
    wchar_t text[INT_TEXT_CAPACITY];
    IntToText(value, text);
    return text;
}

int64_t TextToInt(const std::wstring& text) {
    size_t i = 0;
    // Only a leading '-' is read, with no '+' or blanks skipped, and parsing stops at the first
    // non-digit: "12ab" gives 12, while "" and "-" give 0.
    const bool negative = !text.empty() && text[0] == L'-';
    if (negative) i = 1;
    // Unsigned arithmetic: any run of digits wraps instead of overflowing.
    uint64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
    int64_t result = static_cast<int64_t>(value);
    // The sign test keeps a wrapped value that is already negative: "-9223372036854775808" gives
    // 2^63, which casts to INT64_MIN and stays as it is.
    if (negative && result >= 0) result = -result;
    return result;
}

void TrimTrailingSpace(std::wstring& text) {
    while (!text.empty()) {
        wchar_t c = text.back();
        if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') break;
        text.pop_back();
    }
}

int CompareNoCase(const wchar_t* a, const wchar_t* b) {
    for (size_t i = 0;; ++i) {
        wchar_t ca = a[i], cb = b[i];
        // While either side holds a NUL, an ASCII letter or a digit, both are compared by ASCII
        // upper case, and any mismatch answers 1. At the first pair where neither side is plain,
        // the rest goes to CompareStringW. For example, "ab-c" and "AB-C" pass 'a' and 'b', then
        // compare "-c" with "-C" there and get 0.
        auto plain = [](wchar_t c) { return c == 0 || IsAsciiLetter(c) || IsDigit(c); };
        if (plain(ca) || plain(cb)) {
            if (UpperAscii(ca) != UpperAscii(cb)) return 1;
            if (ca == 0) return 0;
            continue;
        }
        // CompareStringW answers 1, 2 or 3 for less, equal or greater, so subtracting 2 gives -1,
        // 0 or 1; a failed call (0) gives -2.
        return CompareStringW(LOCALE_USER_DEFAULT, COMPARE_FLAGS, a + i, -1, b + i, -1) - 2;
    }
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) { return CompareNoCase(a.c_str(), b.c_str()) == 0; }

bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    // CompareStringOrdinal takes int lengths, so longer texts fall back to an exact comparison.
    if (a.size() > static_cast<size_t>(INT_MAX)) return a == b;
    const int length = static_cast<int>(a.size());
    return CompareStringOrdinal(a.data(), length, b.data(), length, TRUE) == CSTR_EQUAL;
}

int CompareNoCaseN(const wchar_t* a, const wchar_t* b, int n) {
    // The lengths count the terminator but are capped at n, so a shorter text's NUL takes part:
    // "ab" against "abc" with n 3 compares "ab\0" with "abc".
    int lengthA = static_cast<int>(std::min<size_t>(wcslen(a) + 1, static_cast<size_t>(n)));
    int lengthB = static_cast<int>(std::min<size_t>(wcslen(b) + 1, static_cast<size_t>(n)));
    return CompareStringW(LOCALE_USER_DEFAULT, COMPARE_FLAGS, a, lengthA, b, lengthB) - 2;
}

bool WideToAnsi(const wchar_t* source, char* buffer, int capacity) {
    if (capacity < 1) return false;
    // The buffer starts empty, so a failed call leaves an empty text, and its last element is set
    // to NUL whatever the call left there.
    buffer[0] = 0;
    int result = WideCharToMultiByte(CP_ACP, 0, source, -1, buffer, capacity, nullptr, nullptr);
    buffer[capacity - 1] = 0;
    return result != 0;
}

bool AnsiToWide(const char* source, wchar_t* buffer, int capacity) {
    if (capacity < 1) return false;
    buffer[0] = 0;
    int result = MultiByteToWideChar(CP_ACP, 0, source, -1, buffer, capacity);
    buffer[capacity - 1] = 0;
    return result != 0;
}

bool WideToAnsi(const std::wstring& source, std::string& result) {
    // Four bytes for each UTF-16 unit plus one for the terminator.
    std::vector<char> buffer(4 * source.size() + 1);
    bool ok = WideToAnsi(source.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    result = buffer.data();
    return ok;
}

bool AnsiToWide(const std::string& source, std::wstring& result) {
    // Two units for each byte plus one for the terminator.
    std::vector<wchar_t> buffer(2 * source.size() + 1);
    bool ok = AnsiToWide(source.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    result = buffer.data();
    return ok;
}

bool Utf8ToWide(const char* source, wchar_t* buffer, int capacity) {
    if (capacity < 1) return false;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
    // One place is kept back for the terminator.
    int room = capacity - 1;
    size_t out = 0;
    bool result = true;
    while (*in != 0) {
        unsigned b = *in++;
        uint32_t cp;
        int follow;
        // The lead byte fixes how many continuation bytes follow (1 for 0xC0-0xDF, 2 for
        // 0xE0-0xEF, 3 for 0xF0-0xF7). A stray continuation byte or 0xF8 and above ends the output
        // and answers false.
        if (b < 0x80) {
            cp = b;
            follow = 0;
        } else if (b >= 0xC0 && b <= 0xDF) {
            cp = b & 0x1F;
            follow = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            follow = 2;
        } else if (b >= 0xF0 && b <= 0xF7) {
            cp = b & 0x07;
            follow = 3;
        } else {
            buffer[out] = 0;
            return false;
        }
        for (int k = 0; k < follow; ++k) {
            unsigned c = *in;
            // A continuation byte must have the form 10xxxxxx; a terminating NUL fails this test,
            // so a sequence cut short by the end of the text never reads past it.
            if ((c & 0xC0) != 0x80) {
                buffer[out] = 0;
                return false;
            }
            ++in;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Running out of room cuts the text at a whole character and answers what result holds so
        // far.
        if (room-- <= 0) {
            buffer[out] = 0;
            return result;
        }
        if (cp <= 0xFFFF) {
            buffer[out++] = static_cast<wchar_t>(cp);
            continue;
        }
        if (room-- <= 0) {
            buffer[out] = 0;
            return result;
        }
        if (cp <= 0x10FFFF) {
            // A surrogate pair, e.g. U+1F600: 0x1F600 - 0x10000 = 0xF600, and 0xF600 >> 10 = 0x3D
            // gives 0xD83D; 0x1F600 & 0x3FF = 0x200 gives 0xDE00.
            buffer[out++] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            buffer[out++] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            // A code point above U+10FFFF is dropped and the answer becomes false, but decoding
            // goes on.
            result = false;
        }
    }
    buffer[out] = 0;
    return result;
}

bool IsValidUtf8(const unsigned char* bytes, size_t count) {
    size_t i = 0;
    while (i < count) {
        unsigned b = bytes[i++];
        int k = 0;
        while (k < 8 && (b & (0x80u >> k))) ++k;
        if (k == 0) continue;
        if (k == 1 || k > 6) return false;
        for (int j = 1; j < k; ++j) {
            if (i >= count || (bytes[i] & 0xC0) != 0x80) return false;
            ++i;
        }
    }
    return true;
}

namespace {

// An LF not directly preceded by a CR gets one, so that message boxes and
// edit controls break the line.
std::wstring WidenLineBreaks(const wchar_t* format) {
    std::wstring out;
    for (size_t i = 0; format[i] != 0; ++i) {
        // "a\nb" becomes "a\r\nb", while "a\r\nb" stays as it is.
        if (format[i] == L'\n' && (i == 0 || format[i - 1] != L'\r')) out += L'\r';
        out += format[i];
    }
    return out;
}

bool IsInteger(const FormatArg& arg) {
    return arg.kind == FormatArg::Kind::Signed || arg.kind == FormatArg::Kind::Unsigned;
}

// Walks a format and writes each conversion whose argument is there and of
// the kind the conversion reads; any other conversion is written as it stands.
// Formats come from translations, so nothing here trusts them.
class Formatter {
public:
    // Writes into the caller's string and takes arguments in order through next_.
    Formatter(const FormatArg* args, size_t count, std::wstring& output)
        : args_(args), count_(count), output_(output) {}

    void Run(const std::wstring& format) {
        const wchar_t* f = format.c_str();
        size_t i = 0;
        // Once the output reaches FORMAT_LIMIT, the rest of the format is ignored.
        while (f[i] != 0 && output_.size() < FORMAT_LIMIT) {
            if (f[i] != L'%') {
                Append(f + i, 1);
                ++i;
                continue;
            }
            const size_t start = i;
            // Convert leaves i behind the conversion; when it declines, the text from the '%' up
            // to i is copied verbatim, so "%y" comes out as "%y".
            const bool written = Convert(f, ++i);
            if (!written) Append(f + start, i - start);
        }
    }

private:
    // A conversion of the format, with width and precision already clamped.
    struct Directive {
        std::wstring flags;
        bool hasWidth = false;
        size_t width = 0;
        bool hasPrecision = false;
        size_t precision = 0;
        wchar_t type = 0;
    };

    // Answers nullptr once the arguments run out, so no argument past count is read.
    const FormatArg* Take() { return next_ < count_ ? &args_[next_++] : nullptr; }

    void Append(const wchar_t* text, size_t length) {
        // The inner min keeps the subtraction from wrapping when the output already reaches the
        // limit.
        output_.append(text, std::min(length, FORMAT_LIMIT - std::min(FORMAT_LIMIT, output_.size())));
    }

    static size_t Clamp(uint64_t value) { return static_cast<size_t>(std::min<uint64_t>(value, FORMAT_LIMIT)); }

    // A "*" takes its number from an integer argument; true when there was one.
    bool TakeNumber(bool& present, size_t& number, bool& negative) {
        const FormatArg* arg = Take();
        if (arg == nullptr || !IsInteger(*arg)) return false;
        negative = arg->kind == FormatArg::Kind::Signed && arg->signedValue < 0;
        // As in printf, a negative "*" width becomes the '-' flag with its magnitude, and a
        // negative "*" precision counts as no precision.
        const uint64_t magnitude = negative                               ? 0 - static_cast<uint64_t>(arg->signedValue)
                                   : arg->kind == FormatArg::Kind::Signed ? static_cast<uint64_t>(arg->signedValue)
                                                                          : arg->unsignedValue;
        present = true;
        number = Clamp(magnitude);
        return true;
    }

    static void ReadDigits(const wchar_t* f, size_t& i, size_t& number) {
        uint64_t value = 0;
        // Clamping at each step keeps a long digit run from overflowing: "%99999999999999999999d"
        // gets width 262144.
        for (; IsDigit(f[i]); ++i) value = std::min<uint64_t>(value * 10 + (f[i] - L'0'), FORMAT_LIMIT);
        number = Clamp(value);
    }

    // Reads the conversion after a "%" at i and writes it; false when it is to
    // be written as it stands. i ends behind the conversion either way.
    bool Convert(const wchar_t* f, size_t& i) {
        Directive directive;
        bool usable = true;
        while (f[i] != 0 && wcschr(L"-+ #0", f[i]) != nullptr) directive.flags += f[i++];
        if (f[i] == L'*') {
            ++i;
            bool negative = false;
            // Parsing goes on after an unusable "*" so that i and the argument order stay aligned.
            if (!TakeNumber(directive.hasWidth, directive.width, negative)) usable = false;
            if (negative) directive.flags += L'-';
        } else if (IsDigit(f[i])) {
            directive.hasWidth = true;
            ReadDigits(f, i, directive.width);
        }
        if (f[i] == L'.') {
            ++i;
            directive.hasPrecision = true;
            if (f[i] == L'*') {
                ++i;
                bool negative = false;
                if (!TakeNumber(directive.hasPrecision, directive.precision, negative)) usable = false;
                if (negative) directive.hasPrecision = false;  // as if none was given
            } else {
                ReadDigits(f, i, directive.precision);
            }
        }
        // Size modifiers are not needed: every argument's type is known.
        const size_t sizeStart = i;
        while (f[i] != 0 && wcschr(L"hlLqjztw", f[i]) != nullptr) ++i;
        if (f[i] == L'I') {
            ++i;
            if ((f[i] == L'6' && f[i + 1] == L'4') || (f[i] == L'3' && f[i + 1] == L'2')) i += 2;
        }
        const bool sized = i != sizeStart;
        directive.type = f[i];
        // A format ending inside a conversion is copied from its '%' to the end.
        if (directive.type == 0) return false;
        ++i;

        if (directive.type == L'%') {
            // Only a bare "%%" becomes '%'; "%5%" is copied as it stands.
            if (!directive.flags.empty() || directive.hasWidth || directive.hasPrecision || sized) return false;
            Append(L"%", 1);
            return true;
        }
        if (wcschr(L"sSdiuoxXcCeEfFgGaApn", directive.type) == nullptr) return false;
        // Every conversion stands for the argument in its place, matched or not.
        const FormatArg* arg = Take();
        return usable && arg != nullptr && Write(directive, *arg);
    }

    bool Write(const Directive& directive, const FormatArg& arg) {
        switch (directive.type) {
            case L's':
            case L'S':
                if (arg.kind != FormatArg::Kind::Text) return false;
                WritePadded(directive, arg.text,
                            directive.hasPrecision ? wcsnlen(arg.text, directive.precision) : wcslen(arg.text));
                return true;
            case L'c':
            case L'C': {
                if (!IsInteger(arg)) return false;
                // The low 16 bits form one UTF-16 unit; the signed constructors also fill
                // unsignedValue.
                const wchar_t c = static_cast<wchar_t>(arg.unsignedValue & 0xFFFF);
                WritePadded(directive, &c, 1);
                return true;
            }
            case L'd':
            case L'i':
                if (!IsInteger(arg)) return false;
                // An unsigned argument under %d is printed as unsigned, so a large value is not
                // shown as negative.
                if (arg.kind == FormatArg::Kind::Unsigned) return WriteNumber(directive, L"I64u", arg.unsignedValue);
                return WriteNumber(directive, L"I64d", static_cast<long long>(arg.signedValue));
            case L'u':
            case L'o':
            case L'x':
            case L'X':
                if (!IsInteger(arg)) return false;
                // These conversions read unsignedValue, which an int constructor fills with 32
                // bits: -1 passed as int prints "%x" as ffffffff, and passed as long long as
                // ffffffffffffffff.
                return WriteNumber(directive, std::wstring(L"I64") + directive.type,
                                   static_cast<unsigned long long>(arg.unsignedValue));
            case L'p':
                if (arg.kind != FormatArg::Kind::Pointer) return false;
                return WriteNumber(directive, L"p", arg.pointer);
            case L'n': return false;  // never writes through an argument
            default:
                // The default covers e, E, f, F, g, G, a and A.
                if (arg.kind != FormatArg::Kind::Float) return false;
                return WriteNumber(directive, std::wstring(1, directive.type), arg.floatValue);
        }
    }

    void AppendBlanks(size_t count) {
        output_.append(std::min(count, FORMAT_LIMIT - std::min(FORMAT_LIMIT, output_.size())), L' ');
    }

    void WritePadded(const Directive& directive, const wchar_t* text, size_t length) {
        // Of the flags, only '-' matters here: it moves the blanks after the text.
        const size_t padding = directive.width > length ? directive.width - length : 0;
        const bool left = directive.flags.find(L'-') != std::wstring::npos;
        if (!left) AppendBlanks(padding);
        Append(text, length);
        if (left) AppendBlanks(padding);
    }

    static void AppendDecimal(std::wstring& text, size_t value) {
        // Twenty-four characters hold the 20 digits of the largest 64-bit size_t.
        char digits[24];
        text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }

    // A number through the system C library's bounded wide formatter (the
    // compiler's own would add a whole printf to the program), which reports
    // an overflow by a negative result; "I64" is the size it has always read.
    template <typename Value>
    bool WriteNumber(const Directive& directive, const std::wstring& conversion, Value value) {
        // The pattern is rebuilt from the parsed, clamped parts: "%*.3f" with 8 and 3.14159
        // becomes "%8.3f".
        std::wstring pattern = L"%" + directive.flags;
        if (directive.hasWidth) AppendDecimal(pattern, directive.width);
        if (directive.hasPrecision) {
            pattern += L'.';
            AppendDecimal(pattern, directive.precision);
        }
        pattern += conversion;
        std::vector<wchar_t> buffer(directive.width + directive.precision + 512);
        for (;;) {
            // A result equal to the buffer size leaves no room for the terminator, so only n below
            // the size is taken.
            const int n = _snwprintf(buffer.data(), buffer.size(), pattern.c_str(), value);
            if (n >= 0 && static_cast<size_t>(n) < buffer.size()) {
                Append(buffer.data(), static_cast<size_t>(n));
                return true;
            }
            // A known length gets exactly that much plus a terminator; an unknown one makes the
            // buffer four times larger. Past 4 * FORMAT_LIMIT the conversion is copied as it
            // stands.
            const size_t needed = n >= 0 ? static_cast<size_t>(n) + 1 : buffer.size() * 4;
            if (needed > 4 * FORMAT_LIMIT) return false;
            buffer.assign(needed, L'\0');
        }
    }

    const FormatArg* args_;
    size_t count_;
    size_t next_ = 0;
    std::wstring& output_;
};

}  // namespace

std::wstring& FormatTextArgs(std::wstring& output, const wchar_t* format, const FormatArg* args, size_t count) {
    output.clear();
    // A null format is treated as an empty one.
    Formatter(args, count, output).Run(WidenLineBreaks(format != nullptr ? format : L""));
    // A text that does not fit the largest buffer comes back cut.
    if (output.size() >= FORMAT_LIMIT) output.resize(FORMAT_LIMIT - 1);
    // An embedded NUL, for example from "%c" with 0, ends the text there.
    const size_t nul = output.find(L'\0');
    if (nul != std::wstring::npos) output.resize(nul);
    return output;
}
