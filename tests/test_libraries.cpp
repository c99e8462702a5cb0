// Where the program's libraries come from: the system folder only, never
// the program's own folder or the current one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"
#include "sys/filesys.h"
#include "sys/handles.h"
#include "sys/libraries.h"
#include "sys/paths.h"
#include "sys/strings.h"

TEST(SystemLibraries, LoadedFromTheSystemFolderOnly) {
    wchar_t system[MAX_PATH];
    ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
    UniqueModule richEdit(LoadSystemLibrary(L"riched20.dll"));
    ASSERT_TRUE(richEdit);
    wchar_t loaded[MAX_PATH] = {};
    GetModuleFileNameW(richEdit.Get(), loaded, MAX_PATH);
    EXPECT_EQ(CompareNoCase(loaded, JoinPath(system, L"riched20.dll").c_str()), 0) << Narrow(loaded);

    // A module beside the program is found by name, but never loaded as a
    // system library.
    const std::wstring planted = PathBesideModule(L"qexplanted.dll");
    ASSERT_TRUE(CopyFileW(GetModulePath().c_str(), planted.c_str(), FALSE));
    UniqueModule byName(LoadLibraryW(L"qexplanted.dll"));
    EXPECT_TRUE(byName);
    byName.Reset();
    EXPECT_EQ(LoadSystemLibrary(L"qexplanted.dll"), nullptr);
    EXPECT_TRUE(RemoveFile(planted));
}

// After hardening, a module in the current folder is not found by name.
TEST(SystemLibraries, CurrentFolderLeavesTheSearchOrder) {
    ScratchFolder scratch;
    ASSERT_TRUE(CopyFileW(GetModulePath().c_str(), (scratch / L"qexplanted.dll").c_str(), FALSE));
    std::wstring saved;
    ASSERT_TRUE(GetCurrentFolder(saved));
    ASSERT_TRUE(SetCurrentFolder(scratch.Path()));
    UniqueModule before(LoadLibraryW(L"qexplanted.dll"));
    const bool foundBefore = static_cast<bool>(before);
    before.Reset();
    HardenDllSearch();
    UniqueModule after(LoadLibraryW(L"qexplanted.dll"));
    const bool foundAfter = static_cast<bool>(after);
    after.Reset();
    EXPECT_TRUE(SetCurrentFolder(saved));
    ASSERT_TRUE(foundBefore) << "the planted module is not found even before";
    if (foundAfter && GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine keeps the current folder in the search order after SetDllDirectoryW(L\"\")";
    }
    EXPECT_FALSE(foundAfter);
}

namespace {

// Tells Wine to take a library of these names (without ".dll") from the
// program's folder, or any other place it searches, before its own, while
// it lives.
class PreferPlantedLibraries {
public:
    explicit PreferPlantedLibraries(std::vector<std::wstring> names) : names_(std::move(names)) {
        RegKey key;
        RegCreateKeyExW(HKEY_CURRENT_USER, OVERRIDES_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Out(), nullptr);
        const wchar_t order[] = L"native,builtin";
        for (const std::wstring& name : names_) {
            set_ = RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                                  sizeof(order)) == ERROR_SUCCESS;
        }
    }
    ~PreferPlantedLibraries() {
        for (const std::wstring& name : names_) RegDeleteKeyValueW(HKEY_CURRENT_USER, OVERRIDES_KEY, name.c_str());
    }
    PreferPlantedLibraries(const PreferPlantedLibraries&) = delete;
    PreferPlantedLibraries& operator=(const PreferPlantedLibraries&) = delete;
    bool Set() const { return set_; }

private:
    static constexpr const wchar_t* OVERRIDES_KEY = L"Software\\Wine\\DllOverrides";
    std::vector<std::wstring> names_;
    bool set_ = false;
};

}  // namespace

// Copies of a stand-in that leaves a marker when it is loaded lie beside the
// program under the names of libraries that the system loads for it: the
// visual styles library, which windows load by name, and the script library
// that the rich-edit module imports. Not one may be loaded.
TEST(SystemLibraries, NothingPlantedBesideTheProgramIsLoaded) {
    ScratchFolder scratch;
    const std::wstring program = scratch / L"uninstall.exe";
    ASSERT_TRUE(CopyFileW(UninstallExePath().c_str(), program.c_str(), FALSE));
    const std::vector<std::wstring> planted = {L"uxtheme", L"usp10"};
    for (const std::wstring& name : planted) {
        ASSERT_TRUE(CopyFileW((BinDir() + L"\\plantmarker.dll").c_str(), (scratch / (name + L".dll")).c_str(), FALSE));
    }
    PreferPlantedLibraries prefer(planted);
    ASSERT_TRUE(prefer.Set());

    // Start-up takes every step that loads a library: COM, the rich-edit
    // module, the first window classes.
    EXPECT_EQ(RunAndWait(Quoted(program) + L" -noexplorer", 60000, scratch.Path()), 0u);

    for (const std::wstring& name : planted)
        EXPECT_FALSE(FileExists(scratch / (name + L".dll.loaded"))) << Narrow(name);
}
