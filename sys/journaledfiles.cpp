/*
 * Carries out file and folder changes, each recorded through a PendingChange taken before anything
 * is touched and marked with Made() only once something at the path has changed. File writes go
 * through a folder held by handle. A replacement is written whole into a unique file beside the
 * target, flushed, and only then renamed over the name. Every write is logged with its path, and
 * with the error when it fails.
 */
#include "sys/journaledfiles.h"

#include "sys/filesys.h"
#include "sys/journal.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

// Writes the buffer in one call and flushes it to disk, and a short write counts as a failure.
// When the system gives no error code, ERROR_WRITE_FAULT is used instead, since
// Failed(ERROR_SUCCESS) would give a made Outcome.
Outcome WriteWhole(const UniqueHandle& file, const void* bytes, size_t size) {
    DWORD written = 0;
    // One WriteFile call takes at most MAXDWORD bytes, so larger content is refused before
    // anything is written.
    if (size > MAXDWORD) return Outcome::Failed(ERROR_FILE_TOO_LARGE);
    if (!WriteFile(file.Get(), bytes, static_cast<DWORD>(size), &written, nullptr) || written != size ||
        !FlushFileBuffers(file.Get())) {
        const DWORD error = GetLastError();
        return Outcome::Failed(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
    }
    return Outcome();
}

// Half a file would do as much as a whole one: it goes by its handle.
void Discard(UniqueHandle& file) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof(disposition));
    file.Reset();
}

}  // namespace

// A missing entry is nothing to do. Refused and Kept, and any value the switch does not name, fall
// through to ERROR_ACCESS_DENIED.
Outcome OfRemoval(RemoveOutcome removed) {
    switch (removed) {
        case RemoveOutcome::Removed: return Outcome();
        case RemoveOutcome::Missing: return Outcome::NothingToDo();
        case RemoveOutcome::Refused:
        case RemoveOutcome::Kept: break;
    }
    return Outcome::Failed(ERROR_ACCESS_DENIED);
}

Outcome WriteFileIn(const HeldFolder& folder, const std::wstring& name, const void* bytes, size_t size,
                    Existing existing) {
    const std::wstring path = JoinPath(folder.Path(), name);
    PendingChange before = PendingChange::OfFile(path);
    UniqueHandle file;
    std::wstring temporary;
    Outcome outcome;
    // With Kept the file is created under the name itself, and when that fails (for instance
    // because the name is taken) nothing is made.
    if (existing == Existing::Kept) {
        if (!folder.CreateNewFile(name, file)) {
            outcome = Outcome::Failed(ERROR_CANNOT_MAKE);
        } else {
            // Made, whatever is written into it.
            before.Made();
            outcome = WriteWhole(file, bytes, size);
            // The name already counts as made, so a partly written file is deleted through its
            // handle after Made().
            if (!outcome.Succeeded()) Discard(file);
        }
    } else if (!folder.CreateUniqueFile(name + L".", file, temporary)) {
        outcome = Outcome::Failed(ERROR_CANNOT_MAKE);
    } else {
        outcome = WriteWhole(file, bytes, size);
        // A read-only file, which the rename does not replace, goes first;
        // a file in use stays, and a folder, which the journal does not
        // record as a file, is not touched.
        bool replaced = outcome.Succeeded() && folder.ReplaceEntry(file.Get(), name);
        // The standing entry is removed only after the write succeeded and the first rename was
        // refused, and never when the path is a folder. A folder leaves replaced false, so the
        // write fails.
        if (outcome.Succeeded() && !replaced && !IsDirectoryAttr(GetAttributes(path))) {
            const Outcome removed = OfRemoval(RemoveEntry(folder, name).outcome);
            // What stood there is gone, whatever follows.
            if (removed.Changed()) before.Made();
            replaced = removed.Succeeded() && folder.ReplaceEntry(file.Get(), name);
        }
        if (replaced) {
            before.Made();
        } else {
            // A write error is kept as it is, and only a refused rename turns a good write into
            // access denied. Either way the temporary file goes.
            if (outcome.Succeeded()) outcome = Outcome::Failed(ERROR_ACCESS_DENIED);
            Discard(file);
        }
    }
    LogLine(L"file", outcome.Succeeded() ? L"written " + path
                                         : L"could not write " + path + L" - error " + IntToText(outcome.Error()));
    return outcome;
}

// Made() is called only when RemoveEntry reports the entry removed. Missing gives NothingToDo, and
// a refusal gives access denied.
Outcome RemoveFileIn(const HeldFolder& folder, const std::wstring& name) {
    PendingChange before = PendingChange::OfFile(JoinPath(folder.Path(), name));
    // The removal logs itself.
    const Outcome outcome = OfRemoval(RemoveEntry(folder, name).outcome);
    if (outcome.Changed()) before.Made();
    return outcome;
}

Outcome MakeFolder(const std::wstring& path) {
    PendingChange made = PendingChange::OfNewFolder(path);
    if (!CreateFolder(path)) return Outcome::Failed(GetLastError());
    made.Made();
    return Outcome();
}

// The tree is marked made even when only part of it went. Success is judged afterwards by whether
// the path still has attributes.
Outcome RemoveFolderTree(const std::wstring& path) {
    PendingChange before = PendingChange::OfFolderTree(path);
    DeleteFolderTree(path);
    // Whatever went of it is changed.
    before.Made();
    return GetAttributes(path) == INVALID_FILE_ATTRIBUTES ? Outcome() : Outcome::Failed(ERROR_DIR_NOT_EMPTY);
}
