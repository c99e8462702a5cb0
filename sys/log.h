#pragma once
// The run's log, kept only when the command line asks for one: plain text,
// UTF-8 with a byte-order mark, appended to what the file already holds.
// Each line goes to the file as it is logged, so a run that ends abruptly
// leaves what it did so far. A log that cannot be opened or written changes
// nothing else the program does: every call here is then a no-op.
#include <string>

#include "sys/handles.h"

// Takes an opened file as the run's log (sys/logfile finds and checks it),
// with a byte-order mark when it is empty. False, and no log, when the
// handle is none or its size cannot be read.
bool StartRunLog(UniqueHandle file);
bool IsRunLogOpen();
void CloseRunLog();

// One line: the local time, the topic in a column of its own, and the text.
// Every control character of the text (line breaks, C0, DEL, C1, U+2028,
// U+2029) is written as "<U+000A>" and the like: a name or value from outside
// cannot forge lines. Text that is meant as several lines is logged as
// several calls.
void LogLine(const wchar_t* topic, const std::wstring& text);

// Text that the program itself writes on several lines (a message shown),
// with each run of its line breaks turned into one blank, for one line.
std::wstring LinesJoined(const std::wstring& text);
