// The setup job of the real uninstall.exe, installed into a folder of the
// prefix beside stand-ins of the archiver's files: what it leaves in the
// registry and on disk, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lang/text.h"
#include "productversion.h"
#include "res/product.h"
#include "res/resource.h"
#include "setupbench.h"
#include "support.h"

namespace {

testing::Environment* const program = testing::AddGlobalTestEnvironment(new ProgramEnvironment);

const wchar_t INSTALL_FOLDER[] = L"C:\\Program Files\\Zelvox Setup Test";
const wchar_t CLSID_32[] = L"{3F27A4C0-27D9-4A6B-8C3A-0A4E6B7D9F15}";
const wchar_t CLSID_64[] = L"{3F27A4C0-51D9-4A6B-8C3A-0A4E6B7D9F15}";

// The archive types, their extensions and whether a first installation on
// Windows 10 (no program owning any of them) associates them.
struct ArchiveType {
    const wchar_t* name;
    std::vector<const wchar_t*> extensions;
    bool byDefault;
};
const ArchiveType ARCHIVE_TYPES[] = {
    {L".qex", {L".qex"}, true},
    {L".zip", {L".zip"}, true},
    {L".cab", {L".cab"}, true},
    {L".arj", {L".arj"}, true},
    {L".lz", {L".lz", L".tlz"}, true},
    {L".lzh", {L".lzh", L".lha"}, true},
    {L".7z", {L".7z"}, true},
    {L".tar", {L".tar"}, true},
    {L".gz", {L".gz", L".tgz"}, true},
    {L".uue", {L".uue", L".xxe", L".uu"}, true},
    {L".bz2", {L".bz2", L".tbz2", L".bz", L".tbz"}, true},
    {L".jar", {L".jar"}, false},
    {L".iso", {L".iso"}, true},
    {L".z", {L".z", L".taz"}, true},
    {L".xz", {L".xz", L".txz"}, true},
    {L".zipx", {L".zipx"}, true},
    {L".zst", {L".zst", L".tzst"}, true},
    {L".001", {L".001"}, true},
};

std::wstring Installed(const std::wstring& name) { return std::wstring(INSTALL_FOLDER) + L"\\" + name; }

// Key paths compare without case, as the registry compares them.
std::wstring Normalised(const std::wstring& line) {
    std::wstring result = line;
    size_t end = std::min(result.find(L" ["), result.size());
    for (size_t i = 0; i < end; ++i) result[i] = static_cast<wchar_t>(std::towupper(result[i]));
    return result;
}

// The day as the list of installed programs reads it: yyyymmdd.
std::wstring Today() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t date[16];
    swprintf(date, 16, L"%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    return date;
}

class ExpectedRegistry {
public:
    void String(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
        lines_.insert(Normalised(L"+" + key + L" [" + name + L"] = " + Quoted(text)));
    }
    void Dword(const std::wstring& key, const std::wstring& name, DWORD value) {
        lines_.insert(Normalised(L"+" + key + L" [" + name + L"] = dword:" + std::to_wstring(value)));
    }
    // The records, for the machine and for the user, of an extension that
    // had no key before setup.
    void NoPreviousOwner(const std::wstring& extension) {
        for (const wchar_t* root : {L"HKLM", L"HKCU"}) {
            const std::wstring key = std::wstring(root) + L"\\" PRODUCT_KEY_TEXT L"\\Setup\\" + extension;
            Dword(key, L"Exist", 0);
            String(key, L"Type", L"");
            String(key, L"ShellNew", L"");
        }
        // The machine's record says it read the machine's own classes.
        Dword(L"HKLM\\" PRODUCT_KEY_TEXT L"\\Setup\\" + extension, L"MachineClasses", 1);
    }
    const std::set<std::wstring>& Lines() const { return lines_; }

private:
    std::set<std::wstring> lines_;
};

// What the installation folder holds, in KiB rounded up.
DWORD InstalledKiB() {
    uint64_t bytes = 0;
    WIN32_FIND_DATAW data;
    FindHandle find(FindFirstFileW(Installed(L"*").c_str(), &data));
    if (find) {
        do {
            bytes += (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        } while (FindNextFileW(find.Get(), &data));
    }
    return static_cast<DWORD>((bytes + 1023) / 1024);
}

struct Choices {
    std::vector<bool> associate;
    bool desktop = false;
    bool programs = true;
    bool shellExt = true;
};

// What a setup with these choices writes into a prefix that has never seen
// the archiver, on Windows 10.
std::set<std::wstring> ExpectedSetupRegistry(const Choices& choices) {
    const std::wstring classes = L"HKLM\\Software\\Classes\\";
    const std::wstring user = L"HKCU\\" PRODUCT_KEY_TEXT L"\\";
    const std::wstring exe = Installed(L"Zelvox.exe");
    const std::wstring open = Quoted(exe) + L" " + Quoted(L"%1");
    ExpectedRegistry r;

    for (size_t row = 0; row < std::size(ARCHIVE_TYPES); ++row) {
        const ArchiveType& type = ARCHIVE_TYPES[row];
        r.Dword(user + L"Setup\\" + type.name, L"Set", choices.associate[row] ? 1 : 0);
        for (const wchar_t* extension : type.extensions) {
            const std::wstring ownClass = row == 1 ? L"Zelvox.ZIP" : L"Zelvox";
            r.String(L"HKLM\\" PRODUCT_KEY_TEXT L"\\Capabilities\\FileAssociations", extension, ownClass);
            if (!choices.associate[row]) continue;
            r.String(classes + extension, L"", ownClass);
            r.NoPreviousOwner(extension);
        }
    }
    r.NoPreviousOwner(L".rev");
    if (choices.shellExt && choices.associate[0])
        r.String(classes + L".qex\\ShellNew", L"FileName", Installed(L"qexnew.dat"));
    if (choices.shellExt && choices.associate[1])
        r.String(classes + L".zip\\ShellNew", L"FileName", Installed(L"zipnew.dat"));

    r.Dword(user + L"Setup\\Links", L"Desktop", choices.desktop);
    r.Dword(user + L"Setup\\Links", L"StartMenu", 0);
    r.Dword(user + L"Setup\\Links", L"Programs", choices.programs);
    r.Dword(user + L"Setup", L"ShellExt", choices.shellExt);
    r.Dword(user + L"Setup", L"CascadedMenu", 0);
    r.Dword(user + L"Setup", L"MenuIcons", 1);
    r.Dword(user + L"Setup", L"LegacyMenu", 0);

    // Wine links the 32-bit view's "App Paths" to the native key, so the
    // second pair of writes lands on the first.
    const std::wstring appPaths = std::wstring(L"HKLM") + APP_PATHS_KEY;
    r.String(appPaths, L"", exe);
    r.String(appPaths, L"Path", INSTALL_FOLDER);
    r.String(L"HKLM\\" PRODUCT_KEY_TEXT, L"exe64", exe);
    // The machine's record that setup wrote the integration, for the removal.
    r.Dword(L"HKLM\\" PRODUCT_KEY_TEXT L"\\Setup", L"Integrated", 1);

    r.String(classes + L"Zelvox", L"", GetText(IDS_ZELVOXARC));
    r.String(classes + L"Zelvox\\shell\\open\\command", L"", open);
    r.String(classes + L"Zelvox\\DefaultIcon", L"", exe + L",0");
    r.String(classes + L"Zelvox.ZIP", L"", GetText(IDS_ZELVOXZIPARC));
    r.String(classes + L"Zelvox.ZIP\\shell\\open\\command", L"", open);
    r.String(classes + L"Zelvox.ZIP\\DefaultIcon", L"", exe + L",0");
    r.String(classes + L".rev", L"", L"Zelvox.REV");
    r.String(classes + L"Zelvox.REV", L"", GetText(IDS_QEXRECVOL));
    r.String(classes + L"Zelvox.REV\\shell\\open\\command", L"", open);
    r.String(classes + L"Zelvox.REV\\DefaultIcon", L"", exe + L",1");

    if (choices.shellExt) {
        struct Module {
            const wchar_t* file;
            const wchar_t* clsid;
            const wchar_t* handler;
            const wchar_t* classes;
        };
        // In the 32-bit view the classes are reached through Wine's link to
        // "Classes\Wow6432Node".
        const Module modules[] = {{L"qexext32.dll", CLSID_32, L"Zelvox32", L"HKLM\\Software\\Classes\\Wow6432Node\\"},
                                  {L"qexext.dll", CLSID_64, L"Zelvox", L"HKLM\\Software\\Classes\\"}};
        for (const Module& m : modules) {
            const std::wstring clsid = m.clsid;
            r.String(std::wstring(m.classes) + L"CLSID\\" + clsid, L"", L"Zelvox");
            r.String(std::wstring(m.classes) + L"CLSID\\" + clsid + L"\\InProcServer32", L"", Installed(m.file));
            r.String(std::wstring(m.classes) + L"CLSID\\" + clsid + L"\\InProcServer32", L"ThreadingModel",
                     L"Apartment");
            for (const wchar_t* owner : {L"Zelvox", L"Zelvox.ZIP", L"exefile"}) {
                r.String(classes + owner + L"\\shellex\\PropertySheetHandlers\\" + clsid, L"", L"");
            }
            for (const wchar_t* owner : {L"Folder", L"Drive"}) {
                r.String(classes + owner + L"\\shellex\\DragDropHandlers\\" + m.handler, L"", clsid);
            }
            r.String(L"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", clsid,
                     L"Zelvox shell extension");
            for (const wchar_t* owner : {L"Zelvox", L"Zelvox.ZIP"}) {
                r.String(classes + owner + L"\\shellex\\ContextMenuHandlers\\" + clsid, L"", L"");
            }
            for (const wchar_t* owner : {L"*", L"Folder", L"lnkfile"}) {
                r.String(classes + owner + L"\\shellex\\ContextMenuHandlers\\" + m.handler, L"", clsid);
            }
        }
        for (const wchar_t* owner : {L"Zelvox", L"Zelvox.ZIP"}) {
            r.String(classes + owner + L"\\shellex\\DropHandler", L"", CLSID_64);
        }
    }
    r.String(L"HKLM\\Software\\RegisteredApplications", L"Zelvox", PRODUCT_KEY_TEXT L"\\Capabilities");
    r.String(L"HKLM\\" PRODUCT_KEY_TEXT L"\\Capabilities", L"ApplicationDescription", L"Zelvox");

    const std::wstring entry = std::wstring(L"HKLM") + UNINSTALL_KEY;
    const std::wstring uninstall = Quoted(Installed(L"uninstall.exe"));
    r.String(entry, L"DisplayName", L"Zelvox " + ShownVersion() + L" (" + GetText(IDS_64BIT) + L")");
    r.String(entry, L"DisplayVersion", FullVersion());
    r.Dword(entry, L"VersionMajor", PRODUCT_VERSION_MAJOR);
    r.Dword(entry, L"VersionMinor", PRODUCT_VERSION_MINOR);
    r.String(entry, L"UninstallString", uninstall);
    r.String(entry, L"QuietUninstallString", uninstall + L" /S");
    r.String(entry, L"DisplayIcon", exe);
    r.String(entry, L"InstallLocation", INSTALL_FOLDER);
    r.Dword(entry, L"NoModify", 1);
    r.Dword(entry, L"NoRepair", 1);
    r.Dword(entry, L"Language", 0);
    r.String(entry, L"Publisher", L"Tolvane GmbH");
    r.String(entry, L"URLInfoAbout", L"https://www.zelvox.example/");
    r.Dword(entry, L"EstimatedSize", InstalledKiB());
    r.String(entry, L"InstallDate", Today());
    return r.Lines();
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct LinkFields {
    std::wstring target;
    std::wstring workingFolder;
    std::wstring icon;
};

LinkFields ReadLinkFields(const std::wstring& path) {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    wchar_t target[MAX_PATH] = {}, workingFolder[MAX_PATH] = {}, icon[MAX_PATH] = {};
    int iconIndex = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.OutVoid())) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
        link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
        link->GetWorkingDirectory(workingFolder, MAX_PATH);
        link->GetIconLocation(icon, MAX_PATH, &iconIndex);
    }
    return {target, workingFolder, icon};
}

std::wstring LinkTarget(const std::wstring& path) { return ReadLinkFields(path).target; }

// A dialog of another process, told apart from the others by a control it
// has and one it lacks (the dialogs share some control ids).
HWND FindDialogOf(DWORD processId, int control, int lacking = 0, DWORD timeoutMs = 30000) {
    struct Search {
        DWORD processId;
        int control;
        int lacking;
        HWND found;
    } search = {processId, control, lacking, nullptr};
    for (DWORD waited = 0; waited < timeoutMs && search.found == nullptr; waited += 50) {
        EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                auto* s = reinterpret_cast<Search*>(parameter);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == s->processId && IsDialogWindow(window) && IsWindowVisible(window) &&
                    GetDlgItem(window, s->control) != nullptr &&
                    (s->lacking == 0 || GetDlgItem(window, s->lacking) == nullptr)) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) Sleep(50);
    }
    return search.found;
}

// uninstall.exe started from its installation folder, as the installer starts it.
class SetupRun {
public:
    explicit SetupRun(const std::wstring& arguments)
        : started_(StartProgram(Quoted(Installed(L"uninstall.exe")) + L" " + arguments, INSTALL_FOLDER)) {}
    DWORD Id() const { return started_.id; }
    // The exit code, or -1 when the run did not end in time.
    DWORD Wait(DWORD timeoutMs = 120000) { return started_.Wait(timeoutMs); }

private:
    StartedProgram started_;
};

class SetupJob : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateDirectoryW(INSTALL_FOLDER, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), Installed(L"uninstall.exe").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((BinDir() + L"\\recorder.exe").c_str(), Installed(L"Zelvox.exe").c_str(), FALSE));
        for (const wchar_t* name : {L"qexext.dll", L"qexext32.dll", L"Zelvox.chm", L"Qex.txt", L"License.txt"}) {
            ASSERT_TRUE(WriteBytes(Installed(name), "stand-in"));
        }
        ASSERT_TRUE(WriteBytes(Installed(GetText(IDS_WHATSNEWNAME)), "stand-in"));
        installedFiles_ = FilesIn(INSTALL_FOLDER);
    }
    void TearDown() override { DeleteTree(INSTALL_FOLDER); }

    std::set<std::wstring> RegistryWritten() const {
        std::set<std::wstring> values;
        const std::wstring record = Normalised(L"+HKLM\\" PRODUCT_KEY_TEXT L"\\Setup\\Created [");
        for (const std::wstring& change : registry_.Changes()) {
            // Keys come with their values; a key that holds none is listed on its own below.
            // The record of the keys setup made follows the prefix; test_leftovers_e2e reads it.
            if (Normalised(change).compare(0, record.size(), record) == 0) continue;
            if (change.find(L" [") != std::wstring::npos || change[0] != L'+') values.insert(Normalised(change));
        }
        return values;
    }
    std::set<std::wstring> EmptyKeysWritten() const {
        std::set<std::wstring> changes = registry_.Changes(), keys;
        for (const std::wstring& change : changes) {
            if (change[0] != L'+' || change.find(L" [") != std::wstring::npos) continue;
            const std::wstring prefix = change + L"\\";
            const std::wstring withValue = change + L" [";
            bool holdsSomething = std::any_of(changes.begin(), changes.end(), [&](const std::wstring& other) {
                return other.compare(0, prefix.size(), prefix) == 0 ||
                       other.compare(0, withValue.size(), withValue) == 0;
            });
            if (!holdsSomething) keys.insert(change);
        }
        return keys;
    }

    RegistryGuard registry_;
    SetupFilesGuard files_{INSTALL_FOLDER};
    std::set<std::wstring> installedFiles_;
};

std::wstring Lines(const std::set<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) text += line + L"\n";
    return text;
}

void ExpectSameLines(const std::set<std::wstring>& actual, const std::set<std::wstring>& expected) {
    std::set<std::wstring> missing, unexpected;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::inserter(unexpected, unexpected.end()));
    EXPECT_TRUE(missing.empty()) << "missing:\n" << Narrow(Lines(missing));
    EXPECT_TRUE(unexpected.empty()) << "unexpected:\n" << Narrow(Lines(unexpected));
}

std::set<std::wstring> ProgramGroup() {
    return {L"Zelvox.lnk", std::wstring(GetText(IDS_ZELVOXHELP)) + L".lnk",
            std::wstring(GetText(IDS_QEXHELP)) + L".lnk", std::wstring(GetText(IDS_WHATSNEW)) + L".lnk"};
}

TEST_F(SetupJob, SilentSetupWritesTheWholeIntegration) {
    ASSERT_EQ(SetupRun(L"-setup -s").Wait(), 0u);

    Choices choices;
    for (const ArchiveType& type : ARCHIVE_TYPES) choices.associate.push_back(type.byDefault);
    ExpectSameLines(RegistryWritten(), ExpectedSetupRegistry(choices));
    EXPECT_TRUE(EmptyKeysWritten().empty()) << Narrow(Lines(EmptyKeysWritten()));

    std::set<std::wstring> files = installedFiles_;
    files.insert({L"qexnew.dat", L"zipnew.dat"});
    EXPECT_EQ(FilesIn(INSTALL_FOLDER), files);
    EXPECT_EQ(ReadBytes(Installed(L"qexnew.dat")).size(), 24u);
    EXPECT_EQ(ReadBytes(Installed(L"zipnew.dat")), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
        const std::wstring group = SpecialFolder(csidl) + L"\\Zelvox";
        EXPECT_EQ(FilesIn(group), ProgramGroup()) << Narrow(group);
        EXPECT_EQ(LinkTarget(group + L"\\Zelvox.lnk"), Installed(L"Zelvox.exe"));
    }
    EXPECT_FALSE(Exists(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Zelvox.lnk"));
    EXPECT_FALSE(Exists(SpecialFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Zelvox.lnk"));
    EXPECT_FALSE(Exists(SpecialFolder(CSIDL_COMMON_STARTMENU) + L"\\Zelvox.lnk"));
}

// A service, a container or a server without a desktop: the program finds
// no display at all. Wine then can create no window (the closest stand-in
// is a run whose environment names no display); a silent setup and a silent
// removal create none, and write and remove the whole integration.
TEST_F(SetupJob, SilentSetupAndRemovalNeedNoDisplay) {
    std::string list;
    for (const std::wstring& name : installedFiles_) list += Narrow(name) + "\r\n";
    ASSERT_TRUE(WriteBytes(Installed(L"Uninstall.lst"), list));
    wchar_t display[256] = {};
    const DWORD length = GetEnvironmentVariableW(L"DISPLAY", display, 256);
    ASSERT_GT(length, 0u) << "the test bench runs with a display";
    struct NoDisplay {
        std::wstring saved;
        explicit NoDisplay(std::wstring value) : saved(std::move(value)) {
            SetEnvironmentVariableW(L"DISPLAY", nullptr);
        }
        ~NoDisplay() { SetEnvironmentVariableW(L"DISPLAY", saved.c_str()); }
    } noDisplay(display);

    ASSERT_EQ(SetupRun(L"-setup -s").Wait(), 0u);
    Choices choices;
    for (const ArchiveType& type : ARCHIVE_TYPES) choices.associate.push_back(type.byDefault);
    ExpectSameLines(RegistryWritten(), ExpectedSetupRegistry(choices));
    for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
        EXPECT_EQ(FilesIn(SpecialFolder(csidl) + L"\\Zelvox"), ProgramGroup()) << csidl;
    }

    EXPECT_EQ(SetupRun(L"/S").Wait(), 0u);
    // No value of ours is left (the keys setup made, emptied, are
    // test_leftovers_e2e's).
    EXPECT_TRUE(RegistryWritten().empty()) << Narrow(Lines(RegistryWritten()));
    for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
        EXPECT_FALSE(Exists(SpecialFolder(csidl) + L"\\Zelvox")) << csidl;
    }
    // The script removes the program and the folder once the run has ended.
    for (DWORD waited = 0; Exists(INSTALL_FOLDER) && waited < 30000; waited += 100) Sleep(100);
    EXPECT_FALSE(Exists(INSTALL_FOLDER));
}

// The program's version resource: what a package manager or a device
// management tool reads of the file it installs.
struct VersionResource {
    std::wstring productName, companyName, productVersion;
    DWORD major = 0, minor = 0, build = 0;
    bool ok = false;
};

VersionResource ReadVersionResource(const std::wstring& path) {
    VersionResource resource;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return resource;
    auto text = [&data](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) {
            return std::wstring();
        }
        return std::wstring(value, wcsnlen(value, length));
    };
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength) || fixed == nullptr) {
        return resource;
    }
    resource.productName = text(L"ProductName");
    resource.companyName = text(L"CompanyName");
    resource.productVersion = text(L"ProductVersion");
    resource.major = HIWORD(fixed->dwProductVersionMS);
    resource.minor = LOWORD(fixed->dwProductVersionMS);
    resource.build = HIWORD(fixed->dwProductVersionLS);
    resource.ok = true;
    return resource;
}

// Deployment tools find an installed program by its entry in the list of
// installed programs: the key's name, and the name, publisher and version
// there, matched against the package they installed.
TEST_F(SetupJob, UninstallEntryNamesTheProgramAsItsVersionResourceDoes) {
    ASSERT_EQ(SetupRun(L"-setup -s").Wait(), 0u);
    const VersionResource resource = ReadVersionResource(Installed(L"uninstall.exe"));
    ASSERT_TRUE(resource.ok);
    // The key's name is what those tools match: spelled out here, so that a
    // change to it shows.
    const std::wstring entry = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zelvox archiver";
    const std::wstring version =
        std::to_wstring(resource.major) + L"." + (resource.minor < 10 ? L"0" : L"") + std::to_wstring(resource.minor);

    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, entry, L"Publisher"), resource.companyName);
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, entry, L"DisplayName"),
              resource.productName + L" " + version + L" (" + GetText(IDS_64BIT) + L")");
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, entry, L"DisplayVersion"),
              version + L"." + std::to_wstring(resource.build));
    EXPECT_EQ(resource.productVersion, version + L"." + std::to_wstring(resource.build) + L".0");
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, entry, L"VersionMajor"), resource.major);
    EXPECT_EQ(reg::ReadDword(HKEY_LOCAL_MACHINE, entry, L"VersionMinor"), resource.minor);
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, entry, L"QuietUninstallString"),
              L"\"" + Installed(L"uninstall.exe") + L"\" /S");
}

// A starter that names the program apart from its command line, which then
// holds the switches alone: "-setup -s" is the same setup as with the path
// in front, and never the removal that "-s" alone would ask for.
TEST_F(SetupJob, StarterThatNamesTheProgramApartGetsTheSameSetup) {
    // A list, so that a removal would have files to delete.
    ASSERT_TRUE(WriteBytes(Installed(L"Uninstall.lst"), "qexext.dll\r\nZelvox.chm\r\n"));
    const std::set<std::wstring> before = FilesIn(INSTALL_FOLDER);

    ASSERT_EQ(RunAndWait(L"-setup -s", 120000, INSTALL_FOLDER, Installed(L"uninstall.exe")), 0u);

    Choices choices;
    for (const ArchiveType& type : ARCHIVE_TYPES) choices.associate.push_back(type.byDefault);
    ExpectSameLines(RegistryWritten(), ExpectedSetupRegistry(choices));
    std::set<std::wstring> files = before;
    files.insert({L"qexnew.dat", L"zipnew.dat"});
    EXPECT_EQ(FilesIn(INSTALL_FOLDER), files);
}

TEST_F(SetupJob, PresetChoosesTypesShortcutsAndShellIntegration) {
    ASSERT_EQ(SetupRun(L"-setup -s -initA110000000000000000D1S0").Wait(), 0u);

    Choices choices;
    choices.associate.assign(std::size(ARCHIVE_TYPES), false);
    choices.associate[0] = choices.associate[1] = true;
    choices.desktop = true;
    choices.shellExt = false;
    ExpectSameLines(RegistryWritten(), ExpectedSetupRegistry(choices));
    EXPECT_TRUE(EmptyKeysWritten().empty()) << Narrow(Lines(EmptyKeysWritten()));

    EXPECT_EQ(FilesIn(INSTALL_FOLDER), installedFiles_) << "no New-menu templates without the shell extension";
    EXPECT_EQ(LinkTarget(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Zelvox.lnk"), Installed(L"Zelvox.exe"));
    EXPECT_FALSE(Exists(SpecialFolder(CSIDL_COMMON_STARTMENU) + L"\\Zelvox.lnk"));
    EXPECT_EQ(FilesIn(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox"), ProgramGroup());
}

// The setup user's theme names an icon where every user may plant one. The
// links that every user sees neither carry it nor start in that user's
// Desktop, which nobody else has; the user's own group has both.
TEST_F(SetupJob, CommonLinksCarryNothingOfTheSetupUsers) {
    const std::wstring planted = SpecialFolder(CSIDL_COMMON_DOCUMENTS) + L"\\planted.ico";
    ASSERT_TRUE(WriteBytes(planted, "icon"));
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Interface\\Themes", L"ShellExtIcon", planted));
    const DWORD code = SetupRun(L"-setup -s -initD1M1P1").Wait();
    DeleteFileW(planted.c_str());
    ASSERT_EQ(code, 0u);

    const std::wstring commonGroup = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox";
    std::vector<std::wstring> common = {SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Zelvox.lnk",
                                        SpecialFolder(CSIDL_COMMON_STARTMENU) + L"\\Zelvox.lnk"};
    for (const std::wstring& name : ProgramGroup()) common.push_back(commonGroup + L"\\" + name);
    for (const std::wstring& path : common) {
        SCOPED_TRACE(Narrow(path));
        const LinkFields link = ReadLinkFields(path);
        EXPECT_FALSE(link.target.empty());
        EXPECT_EQ(link.workingFolder, L"");
        EXPECT_EQ(link.icon, L"");
    }
    const LinkFields own = ReadLinkFields(SpecialFolder(CSIDL_PROGRAMS) + L"\\Zelvox\\Zelvox.lnk");
    EXPECT_EQ(own.target, Installed(L"Zelvox.exe"));
    EXPECT_EQ(own.workingFolder, SpecialFolder(CSIDL_DESKTOPDIRECTORY));
    EXPECT_EQ(own.icon, planted);
}

TEST_F(SetupJob, CancelledSetupEndsWithExitCodeOneAndWritesNothing) {
    SetupRun run(L"-setup");
    HWND dialog = FindDialogOf(run.Id(), IDC_HELPTEXT);
    ASSERT_NE(dialog, nullptr) << "no setup dialog";
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(run.Wait(), 1u);
    EXPECT_TRUE(registry_.Changes().empty()) << Narrow(Lines(registry_.Changes()));
    EXPECT_EQ(FilesIn(INSTALL_FOLDER), installedFiles_);
}

std::wstring SystemText(DWORD error) {
    wchar_t text[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512, nullptr);
    std::wstring result = text;
    while (!result.empty() && (result.back() == L'\r' || result.back() == L'\n' || result.back() == L' ')) {
        result.pop_back();
    }
    return result;
}

// A user without rights on the machine's keys, as Wine enforces them: on
// opening an existing key for writing. The application path's key, setup's
// first machine-wide write, is made read-only; the keys setup would write
// after it are not, so anything written past the refusal would show.
TEST_F(SetupJob, WithoutMachineRightsSetupFailsWithAccessDeniedAndWritesNothingMachineWide) {
    const std::wstring appPaths = APP_PATHS_KEY + 1;
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "interactive");
        reg::ReadOnlyKey locked(HKEY_LOCAL_MACHINE, appPaths);
        ASSERT_TRUE(locked.Ok());

        SetupRun run(silent ? L"-setup -s" : L"-setup");
        if (!silent) {
            HWND dialog = FindDialogOf(run.Id(), IDC_HELPTEXT);
            ASSERT_NE(dialog, nullptr) << "no setup dialog";
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            // What comes next is closed whatever it is; only the message may come.
            HWND next = FindDialogOf(run.Id(), IDOK, IDC_HELPTEXT);
            ASSERT_NE(next, nullptr) << "neither a message nor the completion dialog";
            // The advice first, then the step and the key refused, in the system's words.
            const std::wstring message = MessageBoxText(next);
            EXPECT_EQ(message.rfind(std::wstring(GetText(IDS_ADMINREQUIRED)) + L"\r\n\r\n", 0), 0u) << Narrow(message);
            for (const std::wstring& part :
                 {L"the application path:\r\nHKLM\\" + appPaths + L" (default) = ", SystemText(ERROR_ACCESS_DENIED)}) {
                EXPECT_NE(message.find(part), std::wstring::npos) << Narrow(part) << " not in: " << Narrow(message);
            }
            EXPECT_EQ(WindowText(next), GetText(IDS_UNINSTTITLE));
            PostMessageW(next, WM_COMMAND, IDOK, 0);
        }
        EXPECT_EQ(run.Wait(30000), static_cast<DWORD>(ERROR_ACCESS_DENIED));

        // The user's own choices are kept; nothing else is written.
        const std::wstring lockedLine = Normalised(L"+HKLM\\" + appPaths);
        std::set<std::wstring> unexpected;
        for (const std::wstring& change : RegistryWritten()) {
            const bool user = change.compare(0, 22, L"+HKCU\\SOFTWARE\\ZELVOX\\") == 0;
            if (change != lockedLine && !user) unexpected.insert(change);
        }
        EXPECT_TRUE(unexpected.empty()) << Narrow(Lines(unexpected));
        EXPECT_EQ(FilesIn(INSTALL_FOLDER), installedFiles_);
        EXPECT_FALSE(Exists(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox"));
        EXPECT_FALSE(Exists(SpecialFolder(CSIDL_PROGRAMS) + L"\\Zelvox"));
    }
}

// Every file where setup writes or deletes: the installation folder, the
// program groups, and the desktop and Start-menu links, with their content.
std::map<std::wstring, std::string> SetupFiles() {
    std::map<std::wstring, std::string> files;
    std::vector<std::wstring> folders = {INSTALL_FOLDER};
    for (const int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS})
        folders.push_back(SpecialFolder(csidl) + L"\\Zelvox");
    for (const std::wstring& folder : folders) {
        if (!Exists(folder)) continue;
        files[folder + L"\\"] = "";
        for (const std::wstring& name : FilesIn(folder))
            files[folder + L"\\" + name] = ReadBytes(folder + L"\\" + name);
    }
    for (const int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_STARTMENU}) {
        const std::wstring link = SpecialFolder(csidl) + L"\\Zelvox.lnk";
        if (Exists(link)) files[link] = ReadBytes(link);
    }
    return files;
}

std::set<std::wstring> FileChanges(const std::map<std::wstring, std::string>& before,
                                   const std::map<std::wstring, std::string>& after) {
    std::set<std::wstring> changes;
    for (const auto& [path, content] : after) {
        const auto old = before.find(path);
        if (old == before.end()) {
            changes.insert(L"+" + path);
        } else if (old->second != content) {
            changes.insert(L"~" + path);
        }
    }
    for (const auto& [path, content] : before) {
        if (after.count(path) == 0) changes.insert(L"-" + path);
    }
    return changes;
}

// All or nothing: a setup refused part-way puts back every change it made,
// last first. The refusal comes once the associations have displaced
// ".zip"'s owner (at the archiver's class), or once the links are made and
// a stale one of the program group is gone (at the uninstall entry). The
// machine starts with a previous owner, a stored choice and a stale link,
// which must all stand again afterwards, byte for byte.
TEST_F(SetupJob, SetupRefusedPartWayPutsBackEverythingItChanged) {
    struct Case {
        const char* where;
        std::wstring lockedKey;
    };
    const Case cases[] = {
        {"at the archiver's class", L"Software\\Classes\\Zelvox"},
        {"at the uninstall entry, after the links", std::wstring(UNINSTALL_KEY).substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        RegistryGuard registry;
        SetupFilesGuard files(INSTALL_FOLDER);
        ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".zip", L"", L"QexTest.Document"));
        ASSERT_TRUE(reg::WriteDword(HKEY_CURRENT_USER, L"Software\\Zelvox\\Setup\\Links", L"Desktop", 0));
        const std::wstring staleLink = PlantStaleGroupLink();
        ASSERT_FALSE(staleLink.empty());
        reg::ReadOnlyKey locked(HKEY_LOCAL_MACHINE, c.lockedKey);
        ASSERT_TRUE(locked.Ok());
        const RegistryState registryBefore = TakeRegistryState();
        const std::map<std::wstring, std::string> filesBefore = SetupFiles();

        // Shortcuts, the shell extension and every type: as much as setup can write.
        EXPECT_EQ(SetupRun(L"-setup -s -initA111111111111111111D1M1P1S1").Wait(),
                  static_cast<DWORD>(ERROR_ACCESS_DENIED));

        ExpectSameLines(RegistryChanges(registryBefore, TakeRegistryState()), {});
        ExpectSameLines(FileChanges(filesBefore, SetupFiles()), {});
        EXPECT_EQ(ReadBytes(staleLink), STALE_GROUP_LINK);
    }
}

TEST_F(SetupJob, LanguageModuleWithoutTheDialogsFallsBackToTheProgramsOwn) {
    // A resource image without any dialog template.
    ASSERT_TRUE(CopyFileW((BinDir() + L"\\recorder.exe").c_str(), Installed(L"qexlng.dll").c_str(), FALSE));
    ASSERT_EQ(SetupRun(L"-setup -s").Wait(), 0u);
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, UNINSTALL_KEY + 1, L"UninstallString"));
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, PRODUCT_KEY_TEXT L"\\Setup\\Links", L"Programs"), 1u);
}

// A language file can change every text; the completion dialog still opens
// only the installation's own document and only a web page.
TEST_F(SetupJob, TranslatedNamesCannotMakeTheCompletionDialogOpenOtherFiles) {
    ScratchFolder scratch;
    const std::wstring record = scratch / L"opened.txt";
    SetEnvironmentVariableW(L"QEX_RECORD_FILE", record.c_str());
    const std::wstring recorder = BinDir() + L"\\recorder.exe";
    const std::wstring open = Quoted(recorder) + L" " + Quoted(L"%1");
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L".txt", L"", L"QexTest.Document"));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L"QexTest.Document\\shell\\open\\command", L"", open));
    // Were the language file not read, the real home page would be opened:
    // into the recorder, which then shows two lines.
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", L"", open));
    ASSERT_TRUE(reg::WriteString(HKEY_CLASSES_ROOT, L"https\\shell\\open\\command", L"", open));

    std::wstring escapedRecorder;
    for (wchar_t c : recorder) escapedRecorder += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
    // A document name that leaves the folder and comes back names a file that
    // exists, so a name that is not refused would be opened and recorded.
    const std::wstring folderName = std::wstring(INSTALL_FOLDER).substr(std::wstring(INSTALL_FOLDER).rfind(L'\\') + 1);
    const std::wstring language =
        L"Test language\r\n***messages***\r\n:STRINGS\r\n"
        L"IDS_WHATSNEWNAME ../" +
        folderName +
        L"/License.txt\r\n"
        L"IDS_HOMEURL " +
        escapedRecorder + L"\r\n";
    ASSERT_TRUE(WriteBytes(
        Installed(L"uninstall.lng"),
        "\xFF\xFE" + std::string(reinterpret_cast<const char*>(language.data()), language.size() * sizeof(wchar_t))));

    SetupRun run(L"-setup");
    HWND setup = FindDialogOf(run.Id(), IDC_HELPTEXT);
    ASSERT_NE(setup, nullptr) << "no setup dialog";
    PostMessageW(setup, WM_COMMAND, IDOK, 0);
    HWND done = FindDialogOf(run.Id(), IDC_HOMEPAGE, IDC_HELPTEXT);
    ASSERT_NE(done, nullptr) << "no completion dialog";
    PostMessageW(done, WM_COMMAND, IDC_HOMEPAGE, 0);
    PostMessageW(done, WM_COMMAND, IDC_WHATSNEW, 0);
    PostMessageW(done, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(run.Wait(), 0u);

    std::wstring opened;
    for (int wait = 0; wait < 400 && opened.find(L'\n') == std::wstring::npos; ++wait) {
        Sleep(50);
        std::string bytes = ReadBytes(record);
        opened.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }
    Sleep(1000);  // time for a wrongly started second program to write its line
    std::string bytes = ReadBytes(record);
    opened.assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    EXPECT_EQ(std::count(opened.begin(), opened.end(), L'\n'), 1) << Narrow(opened);
    EXPECT_NE(opened.find(Quoted(Installed(GetText(IDS_WHATSNEWNAME)))), std::wstring::npos) << Narrow(opened);
    SetEnvironmentVariableW(L"QEX_RECORD_FILE", nullptr);
}

// A repair (setup run again over the installation) keeps the day of the
// first setup; a value that is no date is replaced by the day of this one.
TEST_F(SetupJob, RepairKeepsTheDayOfTheFirstSetup) {
    ASSERT_EQ(SetupRun(L"-setup -s").Wait(), 0u);
    const std::wstring entry = UNINSTALL_KEY + 1;
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, entry, L"InstallDate"), Today());
    struct Case {
        const char* name;
        const wchar_t* stored;
        std::wstring after;
    };
    const Case cases[] = {
        {"an earlier day", L"20190315", L"20190315"},
        {"no date", L"2019-3-15", Today()},
        {"empty", L"", Today()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, entry, L"InstallDate", c.stored));
        ASSERT_EQ(SetupRun(L"-setup -s").Wait(), 0u);
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, entry, L"InstallDate"), c.after);
        EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, entry, L"URLInfoAbout"), L"https://www.zelvox.example/");
    }
}

// The installer may start setup from any folder (here the Windows folder):
// the completion dialog names the folder the program lies in.
TEST_F(SetupJob, CompletionDialogNamesTheProgramsFolderWhateverTheCurrentFolder) {
    const std::wstring windows = SpecialFolder(CSIDL_WINDOWS);
    StartedProgram run = StartProgram(Quoted(Installed(L"uninstall.exe")) + L" -setup", windows);
    HWND setup = FindDialogOf(run.id, IDC_HELPTEXT);
    ASSERT_NE(setup, nullptr) << "no setup dialog";
    PostMessageW(setup, WM_COMMAND, IDOK, 0);
    HWND done = FindDialogOf(run.id, IDC_HOMEPAGE, IDC_HELPTEXT);
    ASSERT_NE(done, nullptr) << "no completion dialog";
    // Asked by message: the window text of another process's control is not handed out.
    wchar_t text[4096] = {};
    GetDlgItemTextW(done, IDC_INSTINFO, text, 4096);
    const std::wstring summary = text;
    PostMessageW(done, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(run.Wait(60000), 0u);
    EXPECT_EQ(summary.rfind(std::wstring(GetText(IDS_INSTINFOFOLDER)) + L":\r\n" + INSTALL_FOLDER + L"\r\n\r\n", 0), 0u)
        << Narrow(summary);
    EXPECT_EQ(summary.find(windows), std::wstring::npos) << Narrow(summary);
}

// A refused setup says where: the log and the message name the step, what
// the system refused there and the system's words, and the exit code is the
// refusal's error. A file where the program group's folder goes is refused
// with "already exists"; a locked uninstall entry with "access denied",
// whose message is the one about administrator rights (tested above), so
// only its log is read here. The setup is put back and the file stays.
TEST_F(SetupJob, RefusedSetupNamesTheStepWhatWasRefusedAndTheSystemsText) {
    const std::wstring group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zelvox";
    const std::wstring entry = UNINSTALL_KEY + 1;
    struct Case {
        const char* name;
        bool lockEntry;  // else a file takes the group's name
        DWORD error;
        std::wstring logged;  // the step and what was refused
        bool interactive;     // the message names them too
    };
    const Case cases[] = {
        {"a file in the group's place", false, ERROR_ALREADY_EXISTS, L"refused at the shortcuts: " + group, true},
        {"a locked uninstall entry", true, ERROR_ACCESS_DENIED,
         L"refused at the uninstall entry: HKLM\\" + entry + L" value \"DisplayName\" = ", false},
    };
    ScratchFolder logs(L"logs");
    for (const Case& c : cases) {
        const std::wstring systemText = SystemText(c.error);
        ASSERT_FALSE(systemText.empty());
        std::optional<reg::ReadOnlyKey> locked;
        if (c.lockEntry) {
            locked.emplace(HKEY_LOCAL_MACHINE, entry);
            ASSERT_TRUE(locked->Ok());
        } else {
            ASSERT_TRUE(WriteBytes(group, "a file of someone else's"));
        }
        for (const bool silent : {true, false}) {
            if (!silent && !c.interactive) continue;
            SCOPED_TRACE(std::string(c.name) + (silent ? ", silent" : ", interactive"));
            const std::wstring log = logs / (silent ? L"silent.log" : L"interactive.log");
            DeleteFileW(log.c_str());
            SetupRun run((silent ? L"-setup -s" : L"-setup") + std::wstring(L" /LOG=") + Quoted(log));
            if (!silent) {
                HWND dialog = FindDialogOf(run.Id(), IDC_HELPTEXT);
                ASSERT_NE(dialog, nullptr) << "no setup dialog";
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                HWND box = FindDialogOf(run.Id(), IDOK, IDC_HELPTEXT);
                ASSERT_NE(box, nullptr) << "no message";
                const std::wstring message = MessageBoxText(box);
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                for (const std::wstring& part : {std::wstring(L"the shortcuts"), group, systemText}) {
                    EXPECT_NE(message.find(part), std::wstring::npos) << Narrow(part) << " not in: " << Narrow(message);
                }
            }
            EXPECT_EQ(run.Wait(60000), c.error);
            const std::string text = ReadBytes(log);
            for (const std::wstring& part :
                 {c.logged, L" " + systemText + L" (error " + std::to_wstring(c.error) + L")"}) {
                EXPECT_NE(text.find(Narrow(part)), std::string::npos) << Narrow(part) << " not in:\n" << text;
            }
            EXPECT_FALSE(Exists(Installed(L"qexnew.dat"))) << "put back";
        }
        if (!c.lockEntry) {
            EXPECT_EQ(ReadBytes(group), "a file of someone else's");
            EXPECT_TRUE(DeleteFileW(group.c_str()));
        }
    }
}

}  // namespace
