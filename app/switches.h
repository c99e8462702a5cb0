#pragma once
// The command-line tokenizer and the two switch passes.
#include <string>

bool NextArgument(const wchar_t* text, size_t& position, std::wstring& argument);

// One pass over one text. The command-line pass skips the program's own
// path at its start, which is never a switch, also when it is unquoted and
// holds blanks. A first argument that names something else is skipped too,
// unless it begins with "-" or "/": then it is the first switch.
void ParseSwitches(bool sfxcmdPass, const wchar_t* text, bool& setupRequested, bool& uninstallRequested);
