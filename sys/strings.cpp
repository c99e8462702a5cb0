#include "sys/strings.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace {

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
    return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

template <typename Char>
static void CopyBoundedImpl(Char* destination, const Char* source, size_t capacity) {
    if (capacity == 0) return;
    size_t i = 0;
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
    size_t length = strnlen(destination, KEY_BUFFER_BYTES);
    if (length >= KEY_BUFFER_BYTES) return;
    CopyBounded(destination + length, source, KEY_BUFFER_BYTES - length);
}

void IntToText(int64_t value, wchar_t (&destination)[INT_TEXT_CAPACITY]) {
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    wchar_t digits[INT_TEXT_CAPACITY];
    size_t count = 0;
    const size_t maxDigits = negative ? 18 : 19;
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
    const bool negative = !text.empty() && text[0] == L'-';
    if (negative) i = 1;
    // Unsigned arithmetic: any run of digits wraps instead of overflowing.
    uint64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
    int64_t result = static_cast<int64_t>(value);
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
        auto plain = [](wchar_t c) { return c == 0 || IsAsciiLetter(c) || IsDigit(c); };
        if (plain(ca) || plain(cb)) {
            if (UpperAscii(ca) != UpperAscii(cb)) return 1;
            if (ca == 0) return 0;
            continue;
        }
        return CompareStringW(LOCALE_USER_DEFAULT, COMPARE_FLAGS, a + i, -1, b + i, -1) - 2;
    }
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) { return CompareNoCase(a.c_str(), b.c_str()) == 0; }

int CompareNoCaseN(const wchar_t* a, const wchar_t* b, int n) {
    int lengthA = static_cast<int>(std::min<size_t>(wcslen(a) + 1, static_cast<size_t>(n)));
    int lengthB = static_cast<int>(std::min<size_t>(wcslen(b) + 1, static_cast<size_t>(n)));
    return CompareStringW(LOCALE_USER_DEFAULT, COMPARE_FLAGS, a, lengthA, b, lengthB) - 2;
}

bool WideToAnsi(const wchar_t* source, char* buffer, int capacity) {
    buffer[0] = 0;
    int result = WideCharToMultiByte(CP_ACP, 0, source, -1, buffer, capacity, nullptr, nullptr);
    buffer[capacity - 1] = 0;
    return result != 0;
}

bool AnsiToWide(const char* source, wchar_t* buffer, int capacity) {
    buffer[0] = 0;
    int result = MultiByteToWideChar(CP_ACP, 0, source, -1, buffer, capacity);
    buffer[capacity - 1] = 0;
    return result != 0;
}

bool WideToAnsi(const std::wstring& source, std::string& result) {
    std::vector<char> buffer(4 * source.size() + 1);
    bool ok = WideToAnsi(source.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    result = buffer.data();
    return ok;
}

bool AnsiToWide(const std::string& source, std::wstring& result) {
    std::vector<wchar_t> buffer(2 * source.size() + 1);
    bool ok = AnsiToWide(source.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    result = buffer.data();
    return ok;
}

bool Utf8ToWide(const char* source, wchar_t* buffer, int capacity) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
    int room = capacity - 1;
    size_t out = 0;
    bool result = true;
    while (*in != 0) {
        unsigned b = *in++;
        uint32_t cp;
        int follow;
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
            if ((c & 0xC0) != 0x80) {
                buffer[out] = 0;
                return false;
            }
            ++in;
            cp = (cp << 6) | (c & 0x3F);
        }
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
            buffer[out++] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            buffer[out++] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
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

bool ExpandEnvironment(std::wstring& text) {
    DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return false;
    std::vector<wchar_t> buffer(needed);
    DWORD written = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed);
    if (written == 0 || written > needed) return false;
    text = buffer.data();
    return true;
}

namespace {

// "%s" in any spelling becomes "%ls", a lone LF becomes CR LF.
std::wstring RewriteFormat(const wchar_t* format) {
    std::wstring out;
    for (size_t i = 0; format[i] != 0; ++i) {
        wchar_t c = format[i];
        if (c == L'%' && (i == 0 || format[i - 1] != L'%')) {
            size_t j = i + 1;
            while (IsDigit(format[j]) || format[j] == L'-') ++j;
            if (format[j] == L's') {
                out.append(format + i, j - i);
                out += L'l';
                i = j - 1;  // the "s" is copied next
                continue;
            }
        }
        if (c == L'\n' && (i == 0 || format[i - 1] != L'\r')) out += L'\r';
        out += c;
    }
    return out;
}

// Formats one conversion whose argument type has been checked.
template <typename Value>
bool FormatOne(std::wstring& output, const std::wstring& spec, Value value) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        int n = swprintf(buffer.data(), buffer.size(), spec.c_str(), value);
        if (n >= 0) {
            output.append(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        if (buffer.size() > FORMAT_LIMIT) return false;
        buffer.resize(buffer.size() * 4);
    }
}

bool IsIntegerArg(const FormatArg& arg) {
    return arg.kind == FormatArg::Kind::Signed || arg.kind == FormatArg::Kind::Unsigned;
}

}  // namespace

std::wstring& FormatTextArgs(std::wstring& output, const wchar_t* format, const FormatArg* args, size_t count) {
    const std::wstring rewritten = RewriteFormat(format);
    const wchar_t* f = rewritten.c_str();
    size_t next = 0;
    output.clear();

    for (size_t i = 0; f[i] != 0 && output.size() < FORMAT_LIMIT;) {
        if (f[i] != L'%') {
            output += f[i++];
            continue;
        }
        const size_t start = i++;
        std::wstring flags;
        while (f[i] != 0 && wcschr(L"-+ #0", f[i])) flags += f[i++];

        // Width and precision, literal or taken from an integer argument.
        bool valid = true;
        auto number = [&](std::wstring& text) {
            if (f[i] == L'*') {
                ++i;
                if (next < count && IsIntegerArg(args[next])) {
                    int64_t v = args[next++].signedValue;
                    if (v < 0) {
                        flags += L'-';
                        v = -v;
                    }
                    if (v > 65536) valid = false;
                    text = std::to_wstring(v);
                } else {
                    if (next < count) ++next;
                    valid = false;
                }
                return;
            }
            while (IsDigit(f[i])) text += f[i++];
            if (text.size() > 5 || (!text.empty() && std::stol(text) > 65536)) valid = false;
        };
        std::wstring width, precision;
        number(width);
        bool hasPrecision = false;
        if (f[i] == L'.') {
            ++i;
            hasPrecision = true;
            number(precision);
        }
        // Length modifiers say nothing about our arguments, whose types are known.
        while (f[i] != 0 && wcschr(L"hlLqjztwI", f[i])) {
            if (f[i] == L'I' && ((f[i + 1] == L'6' && f[i + 2] == L'4') || (f[i + 1] == L'3' && f[i + 2] == L'2'))) i += 2;
            ++i;
        }
        const wchar_t conversion = f[i];
        if (conversion != 0) ++i;
        const std::wstring original(f + start, f + i);

        std::wstring spec = L"%" + flags + width + (hasPrecision ? L"." + precision : L"");
        const FormatArg* arg = next < count ? &args[next] : nullptr;
        bool done = false;
        if (conversion == L'%') {
            output += L'%';
            continue;
        }
        if (valid && arg != nullptr) {
            switch (conversion) {
            case L's': case L'S':
                if (arg->kind == FormatArg::Kind::Text) {
                    if (spec == L"%") {
                        output += arg->text;
                        done = true;
                    } else {
                        done = FormatOne(output, spec + L"ls", arg->text);
                    }
                }
                break;
            case L'd': case L'i':
                if (IsIntegerArg(*arg)) done = FormatOne(output, spec + L"lld", static_cast<long long>(arg->signedValue));
                break;
            case L'u': case L'o': case L'x': case L'X':
                if (IsIntegerArg(*arg))
                    done = FormatOne(output, spec + L"ll" + conversion, static_cast<unsigned long long>(arg->unsignedValue));
                break;
            case L'c': case L'C':
                if (IsIntegerArg(*arg)) done = FormatOne(output, spec + L"lc", static_cast<wint_t>(arg->unsignedValue & 0xFFFF));
                break;
            case L'e': case L'E': case L'f': case L'F': case L'g': case L'G': case L'a': case L'A':
                if (arg->kind == FormatArg::Kind::Float) done = FormatOne(output, spec + conversion, arg->floatValue);
                break;
            case L'p':
                if (arg->kind == FormatArg::Kind::Pointer) done = FormatOne(output, spec + L"p", arg->pointer);
                break;
            default:
                break;
            }
        }
        // Each conversion stands for the argument in its place, matched or not.
        if (arg != nullptr && conversion != 0 && wcschr(L"sSdiuoxXcCeEfFgGaApn", conversion)) ++next;
        if (!done) output += original;
    }
    if (output.size() >= FORMAT_LIMIT) output.resize(FORMAT_LIMIT - 1);
    const size_t nul = output.find(L'\0');
    if (nul != std::wstring::npos) output.resize(nul);
    return output;
}
