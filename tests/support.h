#pragma once
// Helpers shared by the tests: where the build's programs are, scratch
// folders, whole-file reads and writes, deleting a tree, starting a program,
// and registry snapshots.
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sys/handles.h"
#include "sys/outcome.h"

// The build tree's folder of test programs, uninstall.exe's folder is its parent.
std::wstring BinDir();
std::wstring UninstallExePath();

// A new empty folder under the system temporary folder, deleted with
// everything in it when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::wstring& name = L"qextest");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::wstring& Path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// The names of the files and folders in a folder.
std::set<std::wstring> FilesIn(const std::wstring& folder);

bool WriteBytes(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);
// The lines of a UTF-16 file that a stand-in appends to, oldest first.
std::vector<std::wstring> WideLines(const std::wstring& path);

// A program started and not waited for; no process when it could not start.
struct StartedProgram {
    UniqueHandle process;
    DWORD id = 0;

    // The exit code, or -1 when there is no process or it did not end within
    // the time (it is then ended).
    DWORD Wait(DWORD timeoutMs);
};

// Every test that starts a program starts it here. A program named apart from
// the command line is started whatever the command line's first word says;
// without one the system finds the program in the command line as a shell
// does. An empty current folder is the test's own.
StartedProgram StartProgram(const std::wstring& commandLine, const std::wstring& currentFolder = L"",
                            const std::wstring& program = L"", DWORD creationFlags = 0);

// Starts a command line and waits; the exit code, or -1 when it could not
// start or did not end within the time.
DWORD RunAndWait(const std::wstring& commandLine, DWORD timeoutMs = 60000, const std::wstring& currentFolder = L"",
                 const std::wstring& program = L"");

std::string Narrow(const std::wstring& text);

// The text in double quotes, as a command line takes a path with blanks.
std::wstring Quoted(const std::wstring& text);

// A text of uninstall.exe's own string table; empty when it has none.
std::wstring ProgramText(UINT id);

// The version the build gives the program (project() in CMakeLists.txt), as
// the list of installed programs shows it, "7.10", and in full, "7.10.0".
std::wstring ShownVersion();
std::wstring FullVersion();

// Deletes the entries added to it through their extended-length form when
// it goes, the last added first (files, then their folders). A ScratchFolder
// reaches such names itself; this removes them before it, for tests that
// want the program's own deletion kept out of their cleanup.
class LongNameCleanup {
public:
    LongNameCleanup() = default;
    ~LongNameCleanup();
    LongNameCleanup(const LongNameCleanup&) = delete;
    LongNameCleanup& operator=(const LongNameCleanup&) = delete;
    void Add(const std::wstring& path) { paths_.push_back(path); }

private:
    std::vector<std::wstring> paths_;
};

// A change's outcome as a test result that names the refusal's error.
::testing::AssertionResult Succeeded(const Outcome& outcome);

// ---------------------------------------------------------------------------
// Registry snapshots, read directly and compared line by line, so that a
// difference names both what went missing and what was not expected.

struct RegValue {
    DWORD type = 0;
    std::vector<BYTE> data;
    bool operator==(const RegValue& other) const { return type == other.type && data == other.data; }
    bool operator!=(const RegValue& other) const { return !(*this == other); }
};

struct RegKeyState {
    std::map<std::wstring, RegValue> values;
    bool link = false;        // a registry link: recorded, never followed
    bool listedOnly = false;  // seen among its parent's keys, not read
};

// Full key name ("HKLM\Software\Classes\.zip") to its values. The roots are
// "HKCU", "HKLM" and "HKCR".
using RegistryState = std::map<std::wstring, RegKeyState>;

// The root of a full key name, and in path the key below it.
HKEY RootOf(const std::wstring& fullName, std::wstring& path);

// Reads a key's values and, when deep, everything below it; otherwise only
// the names of its subkeys.
void ReadKeyTree(const std::wstring& fullName, RegistryState& state, bool deep = true);
// One key's values with their types and bytes, and the names of its
// subkeys; empty when the key is not there.
RegistryState KeyValues(const std::wstring& fullName);

// A value as a difference line shows it: "text" (also for REG_EXPAND_SZ),
// dword:n, or hex(type):bytes.
std::wstring DescribeValue(const RegValue& value);

// One line per difference, sorted: "+key", "-key", and
// "+key [value] = data", "-key [value]", "~key [value] = data" for values.
std::set<std::wstring> RegistryChanges(const RegistryState& before, const RegistryState& after);

// ---------------------------------------------------------------------------

// Deletes a file, or a folder with everything in it. No link is followed:
// links inside are removed as links, and a path that is itself a link to a
// folder is left alone. The tree goes through the program's own deletion,
// not the shell's, which under Wine follows links and, meeting a name only
// the long form reaches, deletes the files of the current folder instead.
void DeleteTree(const std::wstring& path);
