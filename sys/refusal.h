#pragma once
// What the system refused, named by the layer that asked it: the registry
// layer knows the key and value, a file writer the file or folder. The
// caller that knows what the change was for (the setup engine knows its
// step) opens a record around its work and reads the first refusal back;
// an Outcome carries only the error.
#include <windows.h>

#include <string>

class RefusalRecord {
public:
    // Opens the process's record; one at a time.
    RefusalRecord();
    ~RefusalRecord();
    RefusalRecord(const RefusalRecord&) = delete;
    RefusalRecord& operator=(const RefusalRecord&) = delete;

    // The first refusal noted since the record opened; ERROR_SUCCESS and an
    // empty subject when there was none.
    const std::wstring& Subject() const { return subject_; }
    DWORD Error() const { return error_; }

private:
    friend void NoteRefusal(const std::wstring& subject, DWORD error);
    std::wstring subject_;
    DWORD error_ = ERROR_SUCCESS;
};

// A change refused with the error: what it was to change ("HKLM\...\Key
// value \"Name\"", a path). Kept when a record is open and holds no refusal
// yet; otherwise nothing.
void NoteRefusal(const std::wstring& subject, DWORD error);

// The system's own words for an error, in the user's language, without the
// line break the system ends them with; "Error N" when it has none.
std::wstring SystemErrorText(DWORD error);
