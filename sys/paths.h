#pragma once
// File-system paths as text, the program's own location, the current
// folder and the extended-length form.
#include <string>

bool IsPathSeparator(wchar_t c);
bool HasDriveLetter(const std::wstring& path);
bool IsFullPath(const std::wstring& path);
size_t NamePosition(const std::wstring& path);
std::wstring GetName(const std::wstring& path);
void SetName(std::wstring& path, const std::wstring& name);
// Everything before the name, the separator included ("C:\dir\x" gives "C:\dir\").
std::wstring GetFolder(const std::wstring& path);
void RemoveName(std::wstring& path);
void AddSeparator(std::wstring& path);
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
wchar_t LastChar(const std::wstring& path);
// A name that stays inside the folder it is joined to: not empty, no "\",
// "/" or ":" (a step elsewhere, a drive or a stream), not made of dots and
// blanks alone (the system drops trailing dots and blanks, so ".. " is
// ".."), and short enough to be one name.
bool IsPlainName(const std::wstring& name);
bool HasWildcards(const std::wstring& path);
// The "\\?\" form of a path; false (and longPath untouched) when there is none.
bool MakeLongPath(const std::wstring& path, std::wstring& longPath);
// The ordinary form of a "\\?\" or "\\?\UNC\" path; any other path as it is.
std::wstring WithoutLongPrefix(const std::wstring& path);

// The length of the root of a full path: "C:\" or "\\server\share\", also
// behind "\\?\" or "\\?\UNC\" (the last separator may be missing where the
// path ends). 0 for any other form: relative, a device, a volume by its GUID.
size_t RootLength(const std::wstring& path);

// The full form of a path, by the current folder; empty on failure.
std::wstring FullPathOf(const std::wstring& path);

std::wstring GetModulePath();
std::wstring PathBesideModule(const std::wstring& name);
bool GetCurrentFolder(std::wstring& path);
[[nodiscard]] bool SetCurrentFolder(const std::wstring& path);
