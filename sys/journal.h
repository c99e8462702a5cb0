#pragma once
// The journal of a setup: every change is recorded as it is made, with what
// stood before it, so that a setup that cannot finish puts everything back,
// the last change first. Changes are recorded while a journal is open; the
// writers of the registry and of files note theirs here, and a run with no
// journal open records nothing.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sys/outcome.h"

struct JournalEntry;

class ChangeJournal {
public:
    // Opens the journal of the process. One opened while another is open
    // records the changes of a part of the other's work: the part can be
    // put back alone, and what it keeps passes to the other when it closes.
    ChangeJournal();
    // Closes it; what it recorded stays as it is (and, in another journal,
    // is recorded there).
    ~ChangeJournal();
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    // Puts back every recorded change, the last first, each in the run's log,
    // and empties the journal. Refused when anything could not be put back
    // (the first error; the rest was tried all the same).
    Outcome PutBack();
    bool Empty() const { return entries_.empty(); }

private:
    friend class PendingChange;
    ChangeJournal* outer_;
    std::vector<std::unique_ptr<JournalEntry>> entries_;
};

// What one change is about to replace, taken just before it is made and
// kept in the open journal once it has been made. With no journal open it
// takes nothing.
class PendingChange {
public:
    PendingChange() = default;
    PendingChange(PendingChange&&) noexcept;
    PendingChange& operator=(PendingChange&&) noexcept;
    ~PendingChange();

    // A value about to be written or deleted: its data, or that it (or its
    // key, and which of the key's parents) was not there.
    [[nodiscard]] static PendingChange OfValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                                               REGSAM view);
    // A key about to be deleted, with its values and every key below it.
    // Through the class root, the keys are recorded, and go back, under the
    // user's classes where the user has the key, else the machine's.
    [[nodiscard]] static PendingChange OfKeyTree(HKEY root, const std::wstring& keyPath, REGSAM view);
    // A file about to be written, replaced or deleted: its content, or that
    // it was not there.
    [[nodiscard]] static PendingChange OfFile(const std::wstring& path);
    // A folder about to be made: that it was not there.
    [[nodiscard]] static PendingChange OfNewFolder(const std::wstring& path);
    // A folder about to be deleted with everything in it: every folder and
    // file below it, with their content.
    [[nodiscard]] static PendingChange OfFolderTree(const std::wstring& path);
    // A change of what the process holds in memory (a store of settings
    // that reaches the disk later), which the putBack given undoes; what
    // names it in the log.
    [[nodiscard]] static PendingChange OfState(const std::wstring& what, std::function<void()> putBack);

    // The change was made: the journal keeps what it replaced.
    void Made();
    // Once made: every key a value's write made, from the first on the way
    // down to the one written, and in root the root that holds them (for a
    // write through the class root, the user's or the machine's; the paths
    // are then below "Software\Classes"). None when it made no key or no
    // journal is open.
    std::vector<std::wstring> MadeKeys(HKEY& root) const;

private:
    explicit PendingChange(std::vector<std::unique_ptr<JournalEntry>> entries);
    // The first key a value's write is about to make, and the key written.
    struct MadeKey {
        HKEY root = nullptr;
        std::wstring first;
        std::wstring path;
        REGSAM view = 0;
    };
    std::vector<std::unique_ptr<JournalEntry>> entries_;
    MadeKey made_;
};
