#include "lang/langfile.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>

#include "res/resource.h"
#include "sys/diskfile.h"
#include "sys/strings.h"

#define STRING_KEY(id) \
    { "s:" #id, id }
#define SETUPDLG_KEY(id) \
    { "$SETUPDLG:" #id, id }
#define DONEDLG_KEY(id) \
    { "$DONEDLG:" #id, id }
#define CONTEXT_KEY(id) \
    { "$SETUPCONTEXTITEMS:" #id, id }

constexpr LanguageKey LANGUAGE_KEYS[LANGUAGE_KEY_COUNT] = {
    STRING_KEY(IDS_UNINSTTITLE),
    STRING_KEY(IDS_ZELVOXHELP),
    STRING_KEY(IDS_QEXHELP),
    STRING_KEY(IDS_WHATSNEW),
    STRING_KEY(IDS_WHATSNEWNAME),
    STRING_KEY(IDS_UNINSTALLQEX),
    STRING_KEY(IDS_UNINSTALLCOMPLETED),
    STRING_KEY(IDS_UNINSTALLSHOULDDELETE),
    STRING_KEY(IDS_SETTINGSWARN),
    STRING_KEY(IDS_CONTINUEUNINSTALL),
    STRING_KEY(IDS_CANNOTOPENLIST),
    STRING_KEY(IDS_ZELVOXARC),
    STRING_KEY(IDS_ZELVOXZIPARC),
    STRING_KEY(IDS_QEXRECVOL),
    STRING_KEY(IDS_HOMEURL),
    STRING_KEY(IDS_ZELVOXDESC),
    STRING_KEY(IDS_REBOOTREQUIRED),
    STRING_KEY(IDS_ADMINREQUIRED),
    STRING_KEY(IDS_REMOVEADMINREQUIRED),
    STRING_KEY(IDS_INSTHELP1),
    STRING_KEY(IDS_INSTHELP2),
    STRING_KEY(IDS_INSTHELP3),
    STRING_KEY(IDS_INSTHELP4),
    STRING_KEY(IDS_INSTHELP5),
    STRING_KEY(IDS_INSTHELP6),
    STRING_KEY(IDS_WARN32BIT),
    STRING_KEY(IDS_INSTREBOOTREQUIRED),
    STRING_KEY(IDS_BETA),
    STRING_KEY(IDS_32BIT),
    STRING_KEY(IDS_64BIT),
    STRING_KEY(IDS_SINGLETOPITEM),
    STRING_KEY(IDS_INSTINFOFOLDER),
    STRING_KEY(IDS_INSTINFOASSOCIATE),
    STRING_KEY(IDS_INSTINFOSETTINGS),

    {"$SETUPDLG:SIZE", 0},
    {"$SETUPDLG:CAPTION", 0},
    SETUPDLG_KEY(IDC_ASSOCWITH),
    SETUPDLG_KEY(IDC_ASSOCQEX),
    SETUPDLG_KEY(IDC_ASSOCZIP),
    SETUPDLG_KEY(IDC_ASSOC7Z),
    SETUPDLG_KEY(IDC_ASSOCARJ),
    SETUPDLG_KEY(IDC_ASSOCBZ2),
    SETUPDLG_KEY(IDC_ASSOCCAB),
    SETUPDLG_KEY(IDC_ASSOCGZ),
    SETUPDLG_KEY(IDC_ASSOCISO),
    SETUPDLG_KEY(IDC_ASSOCJAR),
    SETUPDLG_KEY(IDC_ASSOCLZ),
    SETUPDLG_KEY(IDC_ASSOCLZH),
    SETUPDLG_KEY(IDC_ASSOCTAR),
    SETUPDLG_KEY(IDC_ASSOCUUE),
    SETUPDLG_KEY(IDC_ASSOCXZ),
    SETUPDLG_KEY(IDC_ASSOCZ),
    SETUPDLG_KEY(IDC_ASSOCZIPX),
    SETUPDLG_KEY(IDC_ASSOCZST),
    SETUPDLG_KEY(IDC_ASSOC001),
    SETUPDLG_KEY(IDC_ASSOCALL),
    SETUPDLG_KEY(IDC_INTEGRATIONINTERFACE),
    SETUPDLG_KEY(IDC_LINKDESKTOP),
    SETUPDLG_KEY(IDC_LINKSTARTMENU),
    SETUPDLG_KEY(IDC_LINKPROGRAMS),
    SETUPDLG_KEY(IDC_SHELLINTEGRATION),
    SETUPDLG_KEY(IDC_SHELLEXT),
    SETUPDLG_KEY(IDC_SHELLCASCADED),
    SETUPDLG_KEY(IDC_SHELLICONS),
    SETUPDLG_KEY(IDC_SHELLLEGACYMENU),
    SETUPDLG_KEY(IDC_SETCONTEXTMENU),
    SETUPDLG_KEY(IDOK),
    SETUPDLG_KEY(IDHELP),

    {"$DONEDLG:SIZE", 0},
    {"$DONEDLG:CAPTION", 0},
    DONEDLG_KEY(IDOK),
    DONEDLG_KEY(IDC_WHATSNEW),
    DONEDLG_KEY(IDC_RUNZELVOX),
    DONEDLG_KEY(IDC_VIEWHELP),
    DONEDLG_KEY(IDC_VIEWLICENSE),
    DONEDLG_KEY(IDC_HOMEPAGE),
    DONEDLG_KEY(IDC_THANKS),

    {"$SETUPCONTEXTITEMS:SIZE", 0},
    {"$SETUPCONTEXTITEMS:CAPTION", 0},
    CONTEXT_KEY(IDC_CONTEXTMENUITEMS),
    CONTEXT_KEY(IDC_CONTEXTEXTRACTTO),
    CONTEXT_KEY(IDC_CONTEXTEXTRACTHERE),
    CONTEXT_KEY(IDC_CONTEXTEXTRACT),
    CONTEXT_KEY(IDC_CONTEXTEXTRACTSEPARATE),
    CONTEXT_KEY(IDC_CONTEXTOPENSFX),
    CONTEXT_KEY(IDC_CONTEXTOPENARC),
    CONTEXT_KEY(IDC_CONTEXTADD),
    CONTEXT_KEY(IDC_CONTEXTADDARC),
    CONTEXT_KEY(IDC_CONTEXTEMAILARC),
    CONTEXT_KEY(IDC_CONTEXTEMAILARCOPT),
    CONTEXT_KEY(IDC_CONTEXTTEST),
    CONTEXT_KEY(IDC_CONTEXTCONVERT),
    CONTEXT_KEY(IDC_CONTEXTTOPEXTRACT),
    CONTEXT_KEY(IDC_CONTEXTTOPEXTRACTTO),
    CONTEXT_KEY(IDC_CONTEXTTOPEXTRACTHERE),
    CONTEXT_KEY(IDC_CONTEXTTOPEXTRACTSEPARATE),
    CONTEXT_KEY(IDC_CONTEXTTOPADDARC),
    CONTEXT_KEY(IDC_CONTEXTTOPADD),
    CONTEXT_KEY(IDC_CONTEXTNEWMENU),
    CONTEXT_KEY(IDC_CONTEXTNEWQEX),
    CONTEXT_KEY(IDC_CONTEXTNEWZIP),
    CONTEXT_KEY(IDC_CONTEXTDROPMENU),
    CONTEXT_KEY(IDC_CONTEXTDRAGADD),
    CONTEXT_KEY(IDC_CONTEXTDRAGEXTRACT),
    CONTEXT_KEY(IDC_CONTEXTSFXARCHIVES),
    CONTEXT_KEY(IDC_CONTEXTSFXLOCAL),
    CONTEXT_KEY(IDC_CONTEXTSFXNETWORK),
    CONTEXT_KEY(IDC_CONTEXTSFXOTHER),
    CONTEXT_KEY(IDC_CONTEXTALWAYSARCTITLE),
    CONTEXT_KEY(IDOK),
    CONTEXT_KEY(IDCANCEL),
    CONTEXT_KEY(IDHELP),
};

// Every record is filled in: one too few would be a null name.
static_assert(LANGUAGE_KEYS[LANGUAGE_KEY_COUNT - 1].name != nullptr, "LANGUAGE_KEYS holds fewer keys than its count");

#undef STRING_KEY
#undef SETUPDLG_KEY
#undef DONEDLG_KEY
#undef CONTEXT_KEY

namespace {

constexpr uint32_t MARKER_WINDOW_BYTES = 8192;
constexpr int MARKER_WINDOWS = 512;
// The marker needs 13 bytes as 8-bit text and 26 as UTF-16; consecutive
// windows share more than that, so a marker is whole in one of them.
constexpr uint32_t MARKER_WINDOW_OVERLAP = 32;
constexpr uint32_t MIN_MARKER_WINDOW_BYTES = 16;
constexpr uint32_t MAX_TEXT_BYTES = 0x200000;
constexpr size_t MAX_TEXT_CHARS = 0x100000;
constexpr size_t MAX_LINE_SCAN = 99;

// The marker before the texts, as 8-bit or UTF-16 characters; files close
// it with a third asterisk, which is not looked for.
constexpr char MARKER[] = "***messages**";
constexpr size_t MARKER_LENGTH = sizeof(MARKER) - 1;

enum class MarkerEncoding { None, Ansi, Utf16 };

struct Marker {
    MarkerEncoding encoding = MarkerEncoding::None;
    int64_t position = 0;
};

bool IsAnsiMarker(const unsigned char* bytes) { return std::memcmp(bytes, MARKER, MARKER_LENGTH) == 0; }

bool IsUtf16Marker(const unsigned char* bytes) {
    for (size_t i = 0; i < MARKER_LENGTH; ++i) {
        if (bytes[2 * i] != static_cast<unsigned char>(MARKER[i]) || bytes[2 * i + 1] != 0) return false;
    }
    return true;
}

Marker FindMarker(DiskFile& file) {
    unsigned char window[MARKER_WINDOW_BYTES];
    for (int n = 0; n < MARKER_WINDOWS; ++n) {
        const int64_t start = file.Tell();
        const uint32_t count = file.Read(window, MARKER_WINDOW_BYTES);
        if (count < MIN_MARKER_WINDOW_BYTES) break;
        for (uint32_t i = 0; i + MARKER_LENGTH <= count; ++i) {
            if (IsAnsiMarker(window + i)) return {MarkerEncoding::Ansi, start + i};
            if (i + 2 * MARKER_LENGTH <= count && IsUtf16Marker(window + i)) {
                return {MarkerEncoding::Utf16, start + i};
            }
        }
        if (count < MARKER_WINDOW_BYTES) break;
        file.Seek(start + count - MARKER_WINDOW_OVERLAP, FILE_BEGIN);
    }
    return {};
}

// The file's text from the marker on, cut to MAX_TEXT_CHARS and terminated;
// null when it cannot be had.
std::unique_ptr<wchar_t[]> ReadLanguageText(DiskFile& file, const Marker& marker) {
    // Room for what the file holds from the marker on, within the limit:
    // most files are far smaller, and fresh memory is costly to touch (the
    // system checks the whole buffer of a read).
    const int64_t length = file.FileLength();
    const uint32_t limit = length < marker.position
                               ? MAX_TEXT_BYTES
                               : static_cast<uint32_t>(std::min<int64_t>(length - marker.position, MAX_TEXT_BYTES));
    file.Seek(marker.position, FILE_BEGIN);

    std::unique_ptr<wchar_t[]> text;
    if (marker.encoding == MarkerEncoding::Utf16) {
        // The bytes are the text: read straight into it (an odd last byte
        // lies beyond the terminator).
        text.reset(new (std::nothrow) wchar_t[limit / 2 + 2]);
        if (!text) return nullptr;
        const uint32_t count = std::min(file.Read(text.get(), limit), limit);
        text[std::min<size_t>(count / 2, MAX_TEXT_CHARS)] = 0;
        return text;
    }
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[limit + 2]);
    if (!bytes) return nullptr;
    const uint32_t count = std::min(file.Read(bytes.get(), limit), limit);
    bytes[count] = 0;
    bytes[count + 1] = 0;
    text.reset(new (std::nothrow) wchar_t[count + 1]);
    if (!text) return nullptr;
    AnsiToWide(bytes.get(), text.get(), static_cast<int>(count + 1));
    text[std::min<size_t>(count, MAX_TEXT_CHARS)] = 0;
    return text;
}

bool IsLineEnd(wchar_t c) { return c == L'\r' || c == L'\n'; }

// A character that a value takes as it stands: all but the end of the text,
// a line end and the escape character.
bool IsPlain(wchar_t c) { return c != 0 && !IsLineEnd(c) && c != L'\\'; }

// A name of the file (at most MAX_LINE_SCAN characters) in the ANSI code
// page. Names are ASCII as a rule, which every ANSI code page keeps as it
// stands; only other names need the system's conversion, which costs more
// than the rest of a line's parse.
void NameToAnsi(const wchar_t* name, char (&ansi)[KEY_BUFFER_BYTES]) {
    size_t i = 0;
    for (; name[i] != 0 && name[i] < 0x80 && i + 1 < KEY_BUFFER_BYTES; ++i) ansi[i] = static_cast<char>(name[i]);
    if (name[i] == 0) {
        ansi[i] = 0;
        return;
    }
    WideToAnsi(name, ansi, KEY_BUFFER_BYTES);
}

// A section keyword right after the colon, ended by a blank, tab, line end
// or the end of the text.
bool IsSectionKeyword(const wchar_t* line, const wchar_t* keyword) {
    const size_t length = std::wcslen(keyword);
    return std::wcsncmp(line + 1, keyword, length) == 0 && line[1 + length] <= L' ';
}

// The parse of one language text into entries.
class LanguageParser {
public:
    explicit LanguageParser(LanguageTable& table) : entries_(table.entries), direction_(table.direction) {
        CopyBounded(prefix_, "s:", KEY_BUFFER_BYTES);
    }

    bool Parse(const wchar_t* text) {
        value_.reset(new (std::nothrow) wchar_t[LANGUAGE_VALUE_CHARS + 1]);
        if (!value_) return false;
        size_t position = 0;
        for (;;) {
            if (position != 0 && IsLineEnd(text[position - 1])) position = StartLine(text, position);
            // Most of a text is plain value characters, taken a run at a time.
            size_t end = position;
            while (IsPlain(text[end])) ++end;
            if (end != position) {
                AppendRun(text + position, end - position);
                position = end;
                continue;
            }
            const wchar_t c = text[position];
            if (c == 0) break;
            if (IsLineEnd(c)) {
                FinishLine();
                ++position;
            } else {
                position = ReadEscape(text, position);
            }
        }
        FinishLine();
        return true;
    }

private:
    // Applies the rules of the line beginning at the position; returns where
    // its value (if any) begins.
    size_t StartLine(const wchar_t* text, size_t position) {
        const wchar_t* line = text + position;
        if (line[0] == L':') {
            if (IsSectionKeyword(line, L"STRINGS")) {
                CopyBounded(prefix_, "s:", KEY_BUFFER_BYTES);
                return position + 8;
            }
            static const struct {
                const wchar_t* keyword;
                const char* prefix;  // null for the direction line
            } sections[] = {{L"DIALOG", "$"}, {L"MENU", "@"}, {L"DIRECTION", nullptr}};
            for (const auto& section : sections) {
                if (!IsSectionKeyword(line, section.keyword)) continue;
                size_t at = 1 + std::wcslen(section.keyword);
                while (IsBlank(line[at])) ++at;
                wchar_t name[MAX_LINE_SCAN + 1];
                size_t length = 0;
                while (length < MAX_LINE_SCAN && line[at + length] > L' ') {
                    name[length] = line[at + length];
                    ++length;
                }
                name[length] = 0;
                char ansiName[KEY_BUFFER_BYTES];
                NameToAnsi(name, ansiName);
                if (section.prefix == nullptr) {
                    direction_ =
                        std::strcmp(ansiName, "RTL") == 0 ? TextDirection::RightToLeft : TextDirection::LeftToRight;
                } else {
                    CopyBounded(prefix_, section.prefix, KEY_BUFFER_BYTES);
                    AppendBounded(prefix_, ansiName);
                    AppendBounded(prefix_, ":");
                }
                return position + at + length;
            }
            return position;
        }
        if (!IsAsciiLetter(line[0])) return position;
        // A line without a separator is malformed; its identifier must not
        // run on into the next line.
        size_t separator = 1;
        while (separator < MAX_LINE_SCAN && line[separator] != 0 && !IsLineEnd(line[separator]) &&
               !IsBlank(line[separator]) && line[separator] != L',') {
            ++separator;
        }
        if (separator == MAX_LINE_SCAN || line[separator] == 0 || IsLineEnd(line[separator])) return position;

        wchar_t identifier[MAX_LINE_SCAN + 1];
        std::wmemcpy(identifier, line, separator);
        identifier[separator] = 0;
        char ansiIdentifier[KEY_BUFFER_BYTES];
        NameToAnsi(identifier, ansiIdentifier);
        char key[KEY_BUFFER_BYTES];
        CopyBounded(key, prefix_, KEY_BUFFER_BYTES);
        AppendBounded(key, ansiIdentifier);
        key_.assign(key, std::min(std::strlen(key), LANGUAGE_ENTRY_NAME_BYTES));

        size_t at = separator + 1;
        while (IsBlank(line[at])) ++at;
        return position + at;
    }

    size_t ReadEscape(const wchar_t* text, size_t position) {
        wchar_t escaped = 0;
        switch (text[position + 1]) {
            case L'"': escaped = L'"'; break;
            case L'\\': escaped = L'\\'; break;
            case L'n': escaped = L'\n'; break;
            case L'r': escaped = L'\r'; break;
            case L't': escaped = L'\t'; break;
            default:
                // An unknown escape is no escape: the backslash stays and the
                // next character is read as it stands.
                Append(L'\\');
                return position + 1;
        }
        Append(escaped);
        return position + 2;
    }

    void Append(wchar_t c) {
        if (length_ < LANGUAGE_VALUE_CHARS) value_[length_++] = c;
    }

    void AppendRun(const wchar_t* run, size_t count) {
        count = std::min(count, LANGUAGE_VALUE_CHARS - length_);
        std::wmemcpy(value_.get() + length_, run, count);
        length_ += count;
    }

    void FinishLine() {
        if (!key_.empty()) {
            size_t end = length_;
            while (end > 0 && IsBlank(value_[end - 1])) --end;
            if (end > 0 && value_[end - 1] == L'"') --end;
            size_t begin = 0;
            if (begin < end && value_[0] == L'"') ++begin;
            entries_.push_back({key_, std::wstring(value_.get() + begin, end - begin)});
        }
        key_.clear();
        length_ = 0;
    }

    std::vector<LanguageEntry>& entries_;
    TextDirection& direction_;
    char prefix_[KEY_BUFFER_BYTES];
    std::string key_;
    std::unique_ptr<wchar_t[]> value_;
    size_t length_ = 0;
};

void IndexByName(LanguageTable& language) {
    language.byName.resize(language.entries.size());
    for (size_t i = 0; i < language.byName.size(); ++i) language.byName[i] = i;
    std::stable_sort(language.byName.begin(), language.byName.end(),
                     [&](size_t a, size_t b) { return language.entries[a].name < language.entries[b].name; });
}

}  // namespace

LanguageTable ParseLanguageFile(DiskFile& file) {
    LanguageTable parsed;
    const Marker marker = FindMarker(file);
    if (marker.encoding == MarkerEncoding::None) return parsed;
    const std::unique_ptr<wchar_t[]> text = ReadLanguageText(file, marker);
    if (!text) return parsed;
    try {
        if (!LanguageParser(parsed).Parse(text.get())) return parsed;
        IndexByName(parsed);
    } catch (const std::bad_alloc&) {
        // The direction read before memory ran out still counts.
        parsed.entries = {};
        parsed.byName = {};
    }
    return parsed;
}

const char* StringKeyName(unsigned id) {
    // A plain scan of the few keys, with no sorted copy to build: a sorted
    // copy of records holding strings (std::stable_sort) was miscompiled by
    // GCC 12 when the -Os objects were optimised again at link time at -O1.
    for (const LanguageKey& key : LANGUAGE_KEYS) {
        if (key.id == id && key.name[0] == 's' && key.name[1] == ':') return key.name;
    }
    return nullptr;
}

void MakeDialogKey(const wchar_t* dialog, const wchar_t* item, char (&key)[DIALOG_KEY_CAPACITY]) {
    wchar_t wideKey[DIALOG_KEY_CAPACITY];
    CopyBounded(wideKey, (std::wstring(L"$") + dialog + L":" + item).c_str(), DIALOG_KEY_CAPACITY);
    WideToAnsi(wideKey, key, DIALOG_KEY_CAPACITY);
}
