#include "sys/journal.h"

#include <utility>

#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/heldfolder.h"
#include "sys/journaledfiles.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/regnames.h"
#include "sys/scan.h"
#include "sys/strings.h"

namespace {

ChangeJournal* openJournal = nullptr;

// What a setup records is a few hundred values and a handful of links; a
// file or a tree far beyond that is no link of ours, and recording it would
// only cost memory.
constexpr int64_t RECORDED_FILE_LIMIT = 16 * 1024 * 1024;

void LogPutBack(const std::wstring& what, const Outcome& outcome) {
    std::wstring line = L"put back: " + what;
    if (!outcome.Succeeded()) line += L" - failed, error " + IntToText(outcome.Error());
    LogLine(L"rollback", line);
}

struct RecordedValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

bool ReadValue(HKEY key, const std::wstring& name, RecordedValue& value) {
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &bytes) != ERROR_SUCCESS) return false;
    value.name = name;
    value.data.resize(bytes);
    // A value that grew in between is read again at its new size.
    LONG result;
    while ((result = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &bytes)) ==
           ERROR_MORE_DATA) {
        value.data.resize(bytes);
    }
    value.data.resize(bytes);
    return result == ERROR_SUCCESS;
}

Outcome WriteValues(HKEY root, const std::wstring& path, REGSAM view, const std::vector<RecordedValue>& values) {
    RegKey key;
    const LONG created = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | view,
                                         nullptr, key.Out(), nullptr);
    if (created != ERROR_SUCCESS) return Outcome::Failed(created);
    Outcome outcome;
    for (const RecordedValue& value : values) {
        outcome.Merge(Outcome::OfWrite(RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type, value.data.data(),
                                                      static_cast<DWORD>(value.data.size()))));
    }
    return outcome;
}

const wchar_t CLASSES_PATH[] = L"Software\\Classes\\";

// A key that cannot be opened for another reason is there all the same.
bool KeyThere(HKEY root, const std::wstring& path, REGSAM view) {
    RegKey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | view, key.Out()) != ERROR_FILE_NOT_FOUND;
}

// The class root is a merged view: on Windows it shows the user's class key
// before the machine's and writes a value into the user's key where the user
// has one; Wine shows the machine's alone. A record names the key that was
// there to read, the user's where it exists, else the machine's, so that it
// goes back to that key and to no other.
void ToConcreteRoot(HKEY& root, std::wstring& path, REGSAM view) {
    if (root != HKEY_CLASSES_ROOT) return;
    path = CLASSES_PATH + path;
    root = KeyThere(HKEY_CURRENT_USER, path, view) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Whether a key is there in the view a write through the root would see.
bool KeyThereInView(HKEY root, const std::wstring& path, REGSAM view) {
    if (root != HKEY_CLASSES_ROOT) return KeyThere(root, path, view);
    return KeyThere(HKEY_CURRENT_USER, CLASSES_PATH + path, view) ||
           KeyThere(HKEY_LOCAL_MACHINE, CLASSES_PATH + path, view);
}

}  // namespace

struct JournalEntry {
    virtual ~JournalEntry() = default;
    virtual Outcome PutBack() const = 0;
};

namespace {

// A value that was written over or deleted, or was not there.
struct ValueEntry final : JournalEntry {
    HKEY root;
    std::wstring path;
    REGSAM view;
    bool existed;
    RecordedValue value;

    ValueEntry(HKEY root, std::wstring path, REGSAM view, bool existed, RecordedValue value)
        : root(root), path(std::move(path)), view(view), existed(existed), value(std::move(value)) {}

    Outcome PutBack() const override {
        Outcome outcome;
        if (existed) {
            outcome = WriteValues(root, path, view, {value});
        } else {
            RegKey key;
            const LONG opened = RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE | view, key.Out());
            outcome = opened == ERROR_SUCCESS ? Outcome::OfDeletion(RegDeleteValueW(key.Get(), value.name.c_str()))
                                              : Outcome::OfDeletion(opened);
        }
        LogPutBack(KeyText(root, path, view) + L" value \"" + value.name + (existed ? L"\"" : L"\" (deleted)"),
                   outcome);
        return outcome;
    }
};

// A key the change made, with the parents it made on the way: it goes
// whole, since nothing in it was there before.
struct MadeKeyEntry final : JournalEntry {
    HKEY root;
    std::wstring path;
    REGSAM view;

    MadeKeyEntry(HKEY root, std::wstring path, REGSAM view) : root(root), path(std::move(path)), view(view) {}

    Outcome PutBack() const override {
        const Outcome outcome = DeleteKeyTreeAt(root, path, view).outcome;
        LogPutBack(KeyText(root, path, view) + L" (deleted)", outcome);
        return outcome;
    }
};

// A key as it stood, and every key below it, parents first.
struct KeyImage {
    std::wstring path;
    std::vector<RecordedValue> values;
};

struct KeyTreeEntry final : JournalEntry {
    HKEY root;
    REGSAM view;
    std::vector<KeyImage> keys;

    Outcome PutBack() const override {
        Outcome outcome = Outcome::NothingToDo();
        for (const KeyImage& key : keys) outcome.Merge(WriteValues(root, key.path, view, key.values));
        LogPutBack(KeyText(root, keys.front().path, view) + L" with " + IntToText(keys.size()) + L" key(s)", outcome);
        return outcome;
    }
};

bool RecordKeyTree(HKEY root, const std::wstring& path, REGSAM view, std::vector<KeyImage>& keys) {
    RegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.Out()) != ERROR_SUCCESS) return false;
    KeyImage image{path, {}};
    std::vector<wchar_t> valueName(VALUE_NAME_CAPACITY);
    for (DWORD index = 0;; ++index) {
        DWORD length = VALUE_NAME_CAPACITY;
        if (RegEnumValueW(key.Get(), index, valueName.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        RecordedValue value;
        if (ReadValue(key.Get(), std::wstring(valueName.data(), length), value))
            image.values.push_back(std::move(value));
    }
    keys.push_back(std::move(image));
    for (DWORD index = 0;; ++index) {
        wchar_t name[KEY_NAME_CAPACITY];
        DWORD length = KEY_NAME_CAPACITY;
        if (RegEnumKeyExW(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring child = path + L"\\" + std::wstring(name, length);
        if (child.size() <= TREE_PATH_LIMIT) RecordKeyTree(root, child, view, keys);
    }
    return true;
}

// A file as it stood, or that it was not there. Put back through its held
// folder, named as recorded: a link put on the way since leads nowhere.
struct FileEntry final : JournalEntry {
    std::wstring path;
    bool existed;
    std::vector<char> content;

    FileEntry(std::wstring path, bool existed, std::vector<char> content)
        : path(std::move(path)), existed(existed), content(std::move(content)) {}

    Outcome PutBack() const override {
        std::wstring folderPath = path;
        RemoveName(folderPath);
        const std::wstring name = GetName(path);
        HeldFolder folder;
        Outcome outcome;
        switch (HeldFolder::OpenAsNamed(folderPath, folder)) {
            case OpenOutcome::Opened: outcome = PutBackIn(folder, name); break;
            case OpenOutcome::Missing:
                outcome = existed ? Outcome::Failed(ERROR_PATH_NOT_FOUND) : Outcome::NothingToDo();
                break;
            case OpenOutcome::Refused: outcome = Outcome::Failed(ERROR_ACCESS_DENIED); break;
        }
        LogPutBack(path + (existed ? L"" : L" (deleted)"), outcome);
        return outcome;
    }

    Outcome PutBackIn(const HeldFolder& folder, const std::wstring& name) const {
        if (!existed) return RemoveFileIn(folder, name);
        return WriteFileIn(folder, name, content.data(), content.size(), Existing::Replaced);
    }
};

// A folder that was made, or that stood: made again through its held parent
// (a link put on the way since leads nowhere), before what was in it is put
// back.
struct FolderEntry final : JournalEntry {
    std::wstring path;
    bool existed;

    FolderEntry(std::wstring path, bool existed) : path(std::move(path)), existed(existed) {}

    Outcome PutBack() const override {
        std::wstring parentPath = path;
        RemoveName(parentPath);
        HeldFolder parent;
        Outcome outcome;
        switch (HeldFolder::OpenAsNamed(parentPath, parent)) {
            case OpenOutcome::Opened: outcome = PutBackIn(parent, GetName(path)); break;
            case OpenOutcome::Missing:
                outcome = existed ? Outcome::Failed(ERROR_PATH_NOT_FOUND) : Outcome::NothingToDo();
                break;
            case OpenOutcome::Refused: outcome = Outcome::Failed(ERROR_ACCESS_DENIED); break;
        }
        LogPutBack(path + (existed ? L"\\" : L"\\ (deleted)"), outcome);
        return outcome;
    }

    Outcome PutBackIn(const HeldFolder& parent, const std::wstring& name) const {
        if (existed) return parent.MakeChildFolder(name) ? Outcome() : Outcome::Failed(ERROR_CANNOT_MAKE);
        // Only an empty folder goes: what someone else put in it stays.
        return OfRemoval(RemoveEntry(parent, name).outcome);
    }
};

// What the process held in memory before a change, put back by its owner.
struct StateEntry final : JournalEntry {
    std::wstring what;
    std::function<void()> putBack;

    StateEntry(std::wstring what, std::function<void()> putBack) : what(std::move(what)), putBack(std::move(putBack)) {}

    Outcome PutBack() const override {
        putBack();
        LogPutBack(what, Outcome());
        return Outcome();
    }
};

// A file's bytes, read through its held folder: an elevated setup must not
// read, and later write back where a user can read it, whatever a link or
// a second name that the user put there leads to.
bool ReadOwnFile(const std::wstring& path, std::vector<char>& content) {
    std::wstring folderPath = path;
    RemoveName(folderPath);
    HeldFolder folder;
    UniqueHandle file;
    LARGE_INTEGER size;
    if (HeldFolder::OpenAsNamed(folderPath, folder) != OpenOutcome::Opened ||
        !folder.OpenOwnFileToRead(GetName(path), file) || !GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
        size.QuadPart > RECORDED_FILE_LIMIT) {
        return false;
    }
    content.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    return content.empty() ||
           (ReadFile(file.Get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr) &&
            read == content.size());
}

// Children before their folder, so that putting back, last first, makes
// each folder before what was in it.
void RecordFolderTree(const std::wstring& path, std::vector<std::unique_ptr<JournalEntry>>& entries) {
    DirScanner scanner;
    scanner.SetMask(JoinPath(path, L"*"));
    FoundFile found;
    while (scanner.Next(found)) {
        // A link inside is removed as the link, its target never entered.
        if (IsReparsePointAttr(found.attributes)) continue;
        if (found.isDirectory) {
            RecordFolderTree(found.name, entries);
            continue;
        }
        std::vector<char> content;
        if (ReadOwnFile(found.name, content)) {
            entries.push_back(std::make_unique<FileEntry>(found.name, true, std::move(content)));
        } else {
            LogLine(L"rollback", L"could not record " + found.name);
        }
    }
    entries.push_back(std::make_unique<FolderEntry>(path, true));
}

}  // namespace

ChangeJournal::ChangeJournal() : outer_(openJournal) { openJournal = this; }

ChangeJournal::~ChangeJournal() {
    if (openJournal == this) openJournal = outer_;
    if (outer_ == nullptr) return;
    for (auto& entry : entries_) outer_->entries_.push_back(std::move(entry));
}

Outcome ChangeJournal::PutBack() {
    Outcome outcome = Outcome::NothingToDo();
    // Nothing done while putting back is itself recorded.
    ChangeJournal* const open = std::exchange(openJournal, nullptr);
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) outcome.Merge((*entry)->PutBack());
    openJournal = open;
    entries_.clear();
    return outcome;
}

PendingChange::PendingChange(std::vector<std::unique_ptr<JournalEntry>> entries) : entries_(std::move(entries)) {}
PendingChange::PendingChange(PendingChange&&) noexcept = default;
PendingChange& PendingChange::operator=(PendingChange&&) noexcept = default;
PendingChange::~PendingChange() = default;

PendingChange PendingChange::OfValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                                     REGSAM view) {
    if (openJournal == nullptr) return PendingChange();
    PendingChange change;
    HKEY keyRoot = root;
    std::wstring path = keyPath;
    ToConcreteRoot(keyRoot, path, view);
    RegKey key;
    const LONG opened = RegOpenKeyExW(keyRoot, path.c_str(), 0, KEY_QUERY_VALUE | view, key.Out());
    if (opened == ERROR_SUCCESS) {
        RecordedValue value;
        const bool existed = ReadValue(key.Get(), valueName, value);
        value.name = valueName;
        change.entries_.push_back(std::make_unique<ValueEntry>(keyRoot, path, view, existed, std::move(value)));
    } else if (opened == ERROR_FILE_NOT_FOUND) {
        // The first key on the way that is not there is the one the write
        // makes, with every key below it; where it lands is known once made.
        for (size_t end = 0; end != std::wstring::npos;) {
            end = keyPath.find(L'\\', end + 1);
            if (!KeyThereInView(root, keyPath.substr(0, end), view)) {
                change.made_ = {root, keyPath.substr(0, end), keyPath, view};
                break;
            }
        }
    }
    return change;
}

PendingChange PendingChange::OfKeyTree(HKEY root, const std::wstring& keyPath, REGSAM view) {
    if (openJournal == nullptr || keyPath.empty()) return PendingChange();
    auto entry = std::make_unique<KeyTreeEntry>();
    std::wstring path = keyPath;
    ToConcreteRoot(root, path, view);
    entry->root = root;
    entry->view = view;
    PendingChange change;
    if (RecordKeyTree(root, path, view, entry->keys)) change.entries_.push_back(std::move(entry));
    return change;
}

PendingChange PendingChange::OfFile(const std::wstring& path) {
    if (openJournal == nullptr) return PendingChange();
    std::vector<std::unique_ptr<JournalEntry>> entries;
    const DWORD attributes = GetAttributes(path);
    std::vector<char> content;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        entries.push_back(std::make_unique<FileEntry>(path, false, std::move(content)));
    } else if (!IsDirectoryAttr(attributes) && ReadOwnFile(path, content)) {
        entries.push_back(std::make_unique<FileEntry>(path, true, std::move(content)));
    } else {
        LogLine(L"rollback", L"could not record " + path);
    }
    return PendingChange(std::move(entries));
}

PendingChange PendingChange::OfNewFolder(const std::wstring& path) {
    if (openJournal == nullptr || GetAttributes(path) != INVALID_FILE_ATTRIBUTES) return PendingChange();
    std::vector<std::unique_ptr<JournalEntry>> entries;
    entries.push_back(std::make_unique<FolderEntry>(path, false));
    return PendingChange(std::move(entries));
}

PendingChange PendingChange::OfFolderTree(const std::wstring& path) {
    const DWORD attributes = GetAttributes(path);
    if (openJournal == nullptr || !IsDirectoryAttr(attributes) || IsReparsePointAttr(attributes)) {
        return PendingChange();
    }
    std::vector<std::unique_ptr<JournalEntry>> entries;
    RecordFolderTree(path, entries);
    return PendingChange(std::move(entries));
}

PendingChange PendingChange::OfState(const std::wstring& what, std::function<void()> putBack) {
    if (openJournal == nullptr) return PendingChange();
    std::vector<std::unique_ptr<JournalEntry>> entries;
    entries.push_back(std::make_unique<StateEntry>(what, std::move(putBack)));
    return PendingChange(std::move(entries));
}

void PendingChange::Made() {
    if (openJournal == nullptr) return;
    if (!made_.first.empty()) {
        // A key made through the class root is the user's or the machine's.
        std::wstring first = made_.first;
        ToConcreteRoot(made_.root, first, made_.view);
        made_.path = first + made_.path.substr(made_.first.size());
        made_.first = std::move(first);
        entries_.push_back(std::make_unique<MadeKeyEntry>(made_.root, made_.first, made_.view));
    }
    for (auto& entry : entries_) openJournal->entries_.push_back(std::move(entry));
    entries_.clear();
}

std::vector<std::wstring> PendingChange::MadeKeys(HKEY& root) const {
    std::vector<std::wstring> keys;
    root = made_.root;
    if (made_.first.empty()) return keys;
    keys.push_back(made_.first);
    for (size_t end = made_.first.size(); end < made_.path.size();) {
        end = made_.path.find(L'\\', end + 1);
        keys.push_back(made_.path.substr(0, end));
    }
    return keys;
}
