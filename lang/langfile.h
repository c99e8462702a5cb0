#pragma once
// The language file "uninstall.lng": translated message texts and the
// texts, captions and sizes of the dialogs, read once at start.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// A language key the program knows: "s:" and a text's name, or "$", a
// dialog's name, ":" and an item's name. The id is the text's or the
// control's, 0 for a dialog's SIZE and CAPTION.
struct LanguageKey {
    const char* name;
    unsigned id;
};

constexpr size_t LANGUAGE_KEY_COUNT = 111;
extern const LanguageKey LANGUAGE_KEYS[LANGUAGE_KEY_COUNT];

struct LanguageEntry {
    std::string name;    // at most LANGUAGE_ENTRY_NAME_BYTES bytes
    std::wstring text;   // at most LANGUAGE_VALUE_CHARS characters
};

constexpr size_t LANGUAGE_ENTRY_NAME_BYTES = 49;
constexpr size_t LANGUAGE_VALUE_CHARS = 0x10000;

struct LanguageTable {
    std::vector<LanguageEntry> entries;  // in file order
    std::vector<size_t> byName;          // positions in entries, by name byte-wise
};

// Reads the language file (a bare name is taken beside the program) and
// settles the right-to-left state.
void LoadLanguageFile(const std::wstring& fileName);
// The table becomes the file's entries; it stays empty when the file cannot
// be read or holds no marker.
void ParseLanguageFile(const std::wstring& path);
// Frees the table; at process exit.
void ReleaseLanguageTable();
const LanguageTable& CurrentLanguageTable();

bool HasLanguageEntries();
bool FindLanguageText(const char* name, wchar_t* buffer, size_t capacity);
bool FindStringKeyName(unsigned id, std::string& name);
bool GetLanguageString(unsigned id, wchar_t* buffer, size_t capacity);
bool GetDialogText(const wchar_t* dialog, const wchar_t* item, wchar_t* buffer, size_t capacity);

// "$", the dialog's name, ":" and the item's name, as the language file's
// keys spell it.
constexpr size_t DIALOG_KEY_CAPACITY = 80;
void MakeDialogKey(const wchar_t* dialog, const wchar_t* item, char (&key)[DIALOG_KEY_CAPACITY]);
