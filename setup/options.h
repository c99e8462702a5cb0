#pragma once
// Every setup choice, the table of archive types, and moving the choices
// between the settings store, the installer's preset text and the dialog.
#include <windows.h>

#include <string>
#include <vector>

#include "settings/registry.h"
#include "sys/outcome.h"

constexpr int ASSOCIATION_TYPE_COUNT = 18;

// The archiver's file classes: its archives, ZIP archives, and recovery
// volumes, which have their extension of their own besides the table's.
inline constexpr wchar_t CLASS_MAIN[] = L"Zelvox";
inline constexpr wchar_t CLASS_ZIP[] = L"Zelvox.ZIP";
inline constexpr wchar_t CLASS_REV[] = L"Zelvox.REV";
inline constexpr const wchar_t* ARCHIVER_CLASSES[] = {CLASS_MAIN, CLASS_ZIP, CLASS_REV};
inline constexpr wchar_t RECOVERY_EXTENSION[] = L".rev";

// The New-menu entry that a type's extensions offer while the archiver has
// them: an empty archive of its own format, an empty ZIP archive, or none.
enum class NewMenuTemplate { None, Archiver, Zip };

// When setup ticks a type the user has not chosen: always, or, for the
// types other programs often own, only while the archiver has it, or also
// while nobody claims it.
enum class Offered { Always, WhileArchivers, WhileArchiversOrUnclaimed };

struct AssociationType {
    const wchar_t* name;        // setting name, also the first extension
    const wchar_t* extensions;  // concatenated, e.g. ".bz2.tbz2.bz.tbz"
    int control;                // check box in the setup dialog
    const wchar_t* fileClass;   // the archiver's class its extensions get
    NewMenuTemplate newMenu;
    Offered offered;
};

extern const AssociationType ASSOCIATION_TYPES[ASSOCIATION_TYPE_COUNT];

// Whether a writer puts its part of the integration in place or takes it
// away again.
enum class Act { Write, Remove };

// One-byte flags; a record with every flag false asks every integration
// writer to undo what it wrote.
struct SetupOptions {
    bool associate[ASSOCIATION_TYPE_COUNT] = {};
    bool desktop = false;
    bool startMenu = false;
    bool programs = false;
    bool shellExt = false;
    bool cascadedMenu = false;
    bool menuIcons = false;
    bool legacyMenu = false;
    bool extAll = false;
};

// Whose class keys: the machine's, which every account sees where it has
// none of its own, or the user's own, which win over the machine's for that
// user. Windows merges both into one view, through which a write lands in
// the user's key wherever the user has one: setup and removal read and write
// each explicitly, never through that view.
enum class ClassRoot { Machine, User };

// A class key in one root's "Software\Classes".
RegistryKey ClassKeyOf(ClassRoot root, const std::wstring& name);

// One of the archiver's classes, in any letter case.
bool IsArchiverClass(const std::wstring& className);
// The extension's class key in the root names one of them.
bool IsOwnedExtension(const std::wstring& extension, ClassRoot root);

// The key of the record of an extension's previous owner, the same path
// under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER. It is the registry key
// itself, never an entry of a settings file: the record describes a class
// in the registry and lies beside it, so that setup and removal find it in
// the same place whatever settings file comes, goes or keeps nothing between
// them. A store that withholds the registry writes neither the class nor its
// records.
RegistryKey SavedStateKey(HKEY root, const std::wstring& extension);

// Where the record that a removal follows was found.
enum class RecordPlace {
    Machine,  // the machine's key: only administrators can have written it
    User,     // the user's key, or where an earlier version kept it with the
              // other settings: anything running as the user can rewrite it
    None,     // no record anywhere
};

// What an extension looked like before the archiver took it.
struct SavedOwner {
    RecordPlace place = RecordPlace::None;
    bool existed = true;   // it had a class key
    std::wstring type;     // its class; empty for none
    std::wstring newMenu;  // its New-menu template file, "*" for an empty file
    // Read from the machine's own classes into the machine's record: the
    // machine's previous owner, which only an administrator could have set.
    // An earlier version read the merged view, which shows the user's own
    // classes first.
    bool machineClasses = false;
    // Its New-menu key as it was, every value; only where it can be trusted
    // for the classes it goes back to.
    bool newMenuCopied = false;
    std::vector<RegistryValue> newMenuValues;
};

// The record that the extension goes back from in the root's classes. For
// the machine's: the machine's record, which every administrator's removal
// finds; where there is none (an installation by an earlier version), the
// user's, and last where an earlier version kept it with the other
// settings. For the user's own classes, which only an earlier version wrote:
// the user's record, or the settings.
SavedOwner ReadSavedOwner(const std::wstring& extension, ClassRoot root);
// The records of the extension's previous owner go, both places: the type
// went back, and whoever owns it when setup takes it again is the owner to
// record then. The user's key keeps the type's choice.
Outcome ForgetSavedOwner(const std::wstring& extension);

template <typename Visitor>
void ForEachExtension(const AssociationType& type, Visitor visit) {
    const std::wstring list = type.extensions;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(L'.', start + 1);
        if (end == std::wstring::npos) end = list.size();
        visit(list.substr(start, end - start));
        start = end;
    }
}

SetupOptions ReadSetupOptions();
void ApplyPresetString(const wchar_t* preset, SetupOptions& options);
Outcome WriteSetupOptions(const SetupOptions& options);
// The archiver's note that it has shown its removal hint, which a new setup
// clears.
Outcome DeleteRemShown();
SetupOptions OptionsFromDialog(HWND dialog);
void OptionsToDialog(HWND dialog, const SetupOptions& options);
