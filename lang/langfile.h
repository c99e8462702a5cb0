#pragma once
// The language file "uninstall.lng": translated message texts and the
// texts, captions and sizes of the dialogs. The parser turns the file's
// bytes into a table and nothing more; lang/text.h keeps the table in use.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sys/diskfile.h"

// A language key the program knows: "s:" and a text's name, or "$", a
// dialog's name, ":" and an item's name. The id is the text's or the
// control's, 0 for a dialog's SIZE and CAPTION.
struct LanguageKey {
    const char* name;
    unsigned id;
};

constexpr size_t LANGUAGE_KEY_COUNT = 112;
extern const LanguageKey LANGUAGE_KEYS[LANGUAGE_KEY_COUNT];

struct LanguageEntry {
    std::string name;   // at most LANGUAGE_ENTRY_NAME_BYTES bytes
    std::wstring text;  // at most LANGUAGE_VALUE_CHARS characters
};

constexpr size_t LANGUAGE_ENTRY_NAME_BYTES = 49;
constexpr size_t LANGUAGE_VALUE_CHARS = 0x10000;

// What the file's last ":DIRECTION" line says; a file without one leaves
// the direction as it was.
enum class TextDirection { Unstated, LeftToRight, RightToLeft };

struct LanguageTable {
    std::vector<LanguageEntry> entries;  // in file order
    std::vector<size_t> byName;          // positions in entries, by name byte-wise
    TextDirection direction = TextDirection::Unstated;
};

// The file's entries from its marker on; no entries when the file holds no
// marker or its text cannot be had.
LanguageTable ParseLanguageFile(DiskFile& file);

// The name of the string key with this id ("s:" and the text's name), or
// null when no text has it.
const char* StringKeyName(unsigned id);

// "$", the dialog's name, ":" and the item's name, as the language file's
// keys spell it.
constexpr size_t DIALOG_KEY_CAPACITY = 80;
void MakeDialogKey(const wchar_t* dialog, const wchar_t* item, char (&key)[DIALOG_KEY_CAPACITY]);
