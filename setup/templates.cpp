#include "setup/templates.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "settings/registry.h"
#include "settings/store.h"
#include "setup/options.h"
#include "sys/filesys.h"
#include "sys/heldfolder.h"
#include "sys/journaledfiles.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/scan.h"

// An archive of the archiver's own format with no entries. Every archive
// starts with the 8-byte signature "QEX" 1A 0D 0A 1A 0A (the control bytes
// expose copies that translate line ends or stop at Ctrl-Z), the format
// version (16 bits, 1) and the archive flags (16 bits, none); it ends with
// the 12-byte end marker: "QEND", the number of entries (32 bits, 0 here)
// and the offset of the marker from the start (32 bits, 12 here). Numbers
// are little-endian.
const unsigned char QEX_TEMPLATE[QEX_TEMPLATE_SIZE] = {
    'Q', 'E', 'X', 0x1A, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x00, 0x00, 0x00,
    'Q', 'E', 'N', 'D',  0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
};

// An empty ZIP archive: the end-of-central-directory record alone.
const unsigned char ZIP_TEMPLATE[ZIP_TEMPLATE_SIZE] = {0x50, 0x4B, 0x05, 0x06};

namespace {

const wchar_t NEW_MENU[] = L"ShellNew";

RegistryKey NewMenuKey(ClassRoot root, const std::wstring& extension) {
    return ClassKeyOf(root, extension + L"\\" + NEW_MENU);
}

bool IsEmptyKey(const RegistryKey& key) {
    const RegKey opened = OpenKeyForRead(key);
    DWORD subkeys = 0, values = 0;
    return opened &&
           RegQueryInfoKeyW(opened.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
}

struct TemplateContent {
    const unsigned char* bytes;
    size_t size;
};

TemplateContent ContentOf(bool mainType) {
    if (mainType) return {QEX_TEMPLATE, QEX_TEMPLATE_SIZE};
    return {ZIP_TEMPLATE, ZIP_TEMPLATE_SIZE};
}

}  // namespace

const wchar_t* TemplateFileName(bool mainType) { return mainType ? L"qexnew.dat" : L"zipnew.dat"; }

bool HoldsOwnTemplate(const std::wstring& path, bool mainType) {
    const TemplateContent content = ContentOf(mainType);
    Stream stream = OpenStream(path, L"rb");
    if (!stream) return false;
    // One byte more than the larger template: a longer file is not ours.
    unsigned char read[std::max(QEX_TEMPLATE_SIZE, ZIP_TEMPLATE_SIZE) + 1];
    return fread(read, 1, sizeof(read), stream.get()) == content.size &&
           std::memcmp(read, content.bytes, content.size) == 0;
}

bool WantsTemplate(bool mainType, bool zipType, bool shellExt) {
    if (!shellExt) return false;
    if (mainType) return GetDword(L"Setup\\MenuItems", L"NewQEX", NEW_MENU_ITEM_DEFAULT) != 0;
    if (zipType) return GetDword(L"Setup\\MenuItems", L"NewZIP", NEW_MENU_ITEM_DEFAULT) != 0;
    return false;
}

Outcome InstallTemplate(const std::wstring& extension, bool mainType) {
    const RegistryKey newMenuKey = NewMenuKey(ClassRoot::Machine, extension);
    // Whatever the previous owner offered (a NullFile, a command) goes; its
    // entry is in the saved state. One with keys of its own below stays,
    // refused, and ours is written into it.
    (void)DeleteKey(newMenuKey);

    const std::wstring path = PathBesideModule(TemplateFileName(mainType));
    const TemplateContent content = ContentOf(mainType);
    FoundFile found;
    if (!FindFile(path, found) || found.size != content.size) {
        // An entry naming a file that is not whole would make broken archives.
        if (!WriteFileIn(HeldFolder::Open(GetFolder(path)), GetName(path), content.bytes, content.size,
                         Existing::Replaced)
                 .Succeeded()) {
            LogLine(L"file", L"could not write " + path + L": no New-menu entry for " + extension);
            return Outcome::NothingToDo();
        }
    }
    return SetString(newMenuKey, L"FileName", path);
}

Outcome SaveNewMenu(const std::wstring& extension, const RegistryKey& record) {
    std::vector<RegistryValue> values;
    // A store that withholds the registry writes no record either.
    if (!IsIntegrationEnabled() || !RegistryReadValues(NewMenuKey(ClassRoot::Machine, extension), values)) {
        return Outcome::NothingToDo();
    }
    // A key without values offers nothing in the New menu: there is nothing
    // to copy, and none comes back.
    const RegistryKey copy = SubkeyOf(record, NEW_MENU);
    Outcome outcome = Outcome::NothingToDo();
    for (const RegistryValue& value : values) outcome.Merge(RegistrySetValue(copy, value));
    return outcome;
}

Outcome RestoreShellNew(ClassRoot root, const std::wstring& extension, const SavedOwner& owner) {
    const RegistryKey newMenuKey = NewMenuKey(root, extension);
    if (!owner.existed) return DeleteKey(newMenuKey);
    Outcome outcome = DeleteValue(newMenuKey, L"FileName");
    if (owner.newMenuCopied) {
        for (const RegistryValue& value : owner.newMenuValues) {
            outcome.Merge(RegistrySetValue(newMenuKey, value));
        }
        return outcome;
    }
    const std::wstring& saved = owner.newMenu;
    // A key that held only the archiver's entry was the archiver's: it goes,
    // never left empty.
    if (saved.empty()) {
        if (IsEmptyKey(newMenuKey)) outcome.Merge(DeleteKey(newMenuKey));
        return outcome;
    }
    // "*" stands for an entry that created an empty file.
    if (saved[0] == L'*') return outcome.Merge(SetString(newMenuKey, L"NullFile", L""));
    return outcome.Merge(SetString(newMenuKey, L"FileName", saved));
}
