/*
 * Keeps one process-wide pointer to the open RefusalRecord. Only a record constructed while none
 * is open takes it, and only that record clears it. NoteRefusal fills the record once, so the
 * first nonzero error stands.
 */
#include "sys/refusal.h"

#include "sys/handles.h"
#include "sys/strings.h"

namespace {

RefusalRecord* openRecord = nullptr;

}  // namespace

RefusalRecord::RefusalRecord() {
    if (openRecord == nullptr) openRecord = this;
}

RefusalRecord::~RefusalRecord() {
    if (openRecord == this) openRecord = nullptr;
}

void NoteRefusal(const std::wstring& subject, DWORD error) {
    if (openRecord == nullptr || openRecord->error_ != ERROR_SUCCESS || error == ERROR_SUCCESS) return;
    openRecord->subject_ = subject;
    openRecord->error_ = error;
}

std::wstring SystemErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The buffer FormatMessageW allocated is released on every path, including failure.
    const LocalMemory owner(text);
    if (length == 0) return L"Error " + IntToText(error);
    std::wstring result(text, length);
    TrimTrailingSpace(result);
    return result;
}
