#include "setup/templates.h"

#include <algorithm>
#include <cstring>

#include "settings/store.h"
#include "setup/options.h"
#include "sys/filesys.h"
#include "sys/journal.h"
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

std::wstring NewMenuKey(const std::wstring& extension) { return extension + L"\\ShellNew"; }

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
    const std::wstring newMenuKey = NewMenuKey(extension);
    // Whatever the previous owner offered (a NullFile, a command) goes; its
    // entry is in the saved state. One with keys of its own below stays,
    // refused, and ours is written into it.
    (void)DeleteKey(HKEY_CLASSES_ROOT, newMenuKey);

    const std::wstring path = PathBesideModule(TemplateFileName(mainType));
    const TemplateContent content = ContentOf(mainType);
    FoundFile found;
    if (!FindFile(path, found) || found.size != content.size) {
        PendingChange before = PendingChange::OfFile(path);
        Stream stream = OpenStream(path, L"wb");
        const bool whole = stream && fwrite(content.bytes, 1, content.size, stream.get()) == content.size &&
                           fclose(stream.release()) == 0;
        // Whatever was written of it, the file is changed.
        before.Made();
        // An entry naming a file that is not whole would make broken archives.
        if (!whole) {
            LogLine(L"file", L"could not write " + path + L": no New-menu entry for " + extension);
            return Outcome::NothingToDo();
        }
    }
    return SetString(HKEY_CLASSES_ROOT, newMenuKey, L"FileName", path);
}

Outcome RestoreShellNew(const std::wstring& extension, const SavedOwner& owner) {
    const std::wstring newMenuKey = NewMenuKey(extension);
    if (!owner.existed) return DeleteKey(HKEY_CLASSES_ROOT, newMenuKey);
    const std::wstring& saved = owner.newMenu;
    Outcome outcome = DeleteValue(HKEY_CLASSES_ROOT, newMenuKey, L"FileName");
    if (saved.empty()) return outcome;
    // "*" stands for an entry that created an empty file.
    if (saved[0] == L'*') return outcome.Merge(SetString(HKEY_CLASSES_ROOT, newMenuKey, L"NullFile", L""));
    return outcome.Merge(SetString(HKEY_CLASSES_ROOT, newMenuKey, L"FileName", saved));
}
