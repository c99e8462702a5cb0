#pragma once
// Where the run's log lands: the file the command line names, or nowhere.
#include <string>

// Opens the file, creating it when it does not exist (for Administrators,
// SYSTEM and this user to change, and Users to read), and starts the run's
// log on it. Folders on the way that do not exist are made: the log's own
// folder with the same access as a new log, those above it with what their
// parent passes on. False, and no log, when it cannot be had or is not a plain file
// of its own: a link on the way or as the file, a device, a file with more
// than one name or one that someone untrusted owns would let whoever made it
// choose what the program (which may run as SYSTEM) writes into. On a remote
// share the computer's own domain account is a trusted owner: it owns there
// what this computer's SYSTEM made.
bool OpenRunLog(const std::wstring& path);
