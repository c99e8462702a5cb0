#pragma once
// The run's log, kept only when the command line asks for one: plain text,
// UTF-8 with a byte-order mark, appended to what the file already holds.
// Each line goes to the file as it is logged, so a run that ends abruptly
// leaves what it did so far. A log that cannot be opened or written changes
// nothing else the program does: every call here is then a no-op.
#include <string>

// Opens the file, creating it when it does not exist. False, and no log,
// when it cannot be had or is not a plain file of its own: a link, a device
// or a file with more than one name would let whoever made it choose what the
// program (which may run as SYSTEM) writes into.
bool OpenRunLog(const std::wstring& path);
bool IsRunLogOpen();
void CloseRunLog();

// One line: the local time, the topic in a column of its own, and the text.
// Line breaks inside the text are kept apart from the log's own.
void LogLine(const wchar_t* topic, const std::wstring& text);
