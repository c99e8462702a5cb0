/*
 * Answers which Windows the program runs on, caching each answer in file-level statics.
 * WindowsVersion and WindowsBuild share one GetVersionExW result. IsWindows11 keeps its own answer
 * and asks WMI for the system's name only when the version and build alone cannot decide. When a
 * test preset is active, it replaces the reported version and, if one is given, the name. The
 * testing functions clear the caches so that the next call reads afresh, and they count how often
 * the name was asked for.
 */
#include "sys/version.h"

#include <oleauto.h>
#include <wbemcli.h>

#include <string>

#include "sys/handles.h"

namespace {

// What GetVersionExW reports.
struct ReportedVersion {
    DWORD platform = 0;
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
};

// A version and system name that tests put in place of the system's.
struct VersionPreset {
    bool active = false;
    ReportedVersion version;
    bool hasName = false;
    std::wstring name;
};

// Inactive unless PresetWindowsVersionForTesting has run; QueryReportedVersion and
// OsNameMentionsWindows10 consult it on every call.
VersionPreset preset;

bool versionRead = false;
ReportedVersion cachedVersion;
bool windows11Known = false;
bool windows11 = false;
int osNameQueries = 0;

ReportedVersion QueryReportedVersion() {
    if (preset.active) return preset.version;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    ReportedVersion version;
    // On failure every field stays 0, so WindowsVersion reports 0x0501, as it does for a platform
    // that is not NT.
    if (GetVersionExW(&info)) {
        version.platform = info.dwPlatformId;
        version.major = info.dwMajorVersion;
        version.minor = info.dwMinorVersion;
        version.build = info.dwBuildNumber;
    }
    return version;
}

bool QueryOsNameMentionsWindows10() {
    ComPtr<IWbemLocator> locator;
    // CoCreateInstance fails unless COM is initialized on the calling thread, and the answer is
    // then false.
    if (FAILED(
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, locator.OutVoid()))) {
        return false;
    }
    ComPtr<IWbemServices> services;
    const UniqueBstr nameSpace(SysAllocString(L"ROOT\\CIMV2"));
    if (FAILED(
            locator->ConnectServer(nameSpace.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Out()))) {
        return false;
    }
    // Sets the authentication and impersonation levels on the services proxy before any call is
    // made through it.
    if (FAILED(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
        return false;
    }
    ComPtr<IEnumWbemClassObject> objects;
    const UniqueBstr language(SysAllocString(L"WQL"));
    const UniqueBstr query(SysAllocString(L"SELECT * FROM Win32_OperatingSystem"));
    if (FAILED(services->ExecQuery(language.Get(), query.Get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                   nullptr, objects.Out())) ||
        !objects) {
        return false;
    }
    ComPtr<IWbemClassObject> system;
    ULONG returned = 0;
    // Only the first Win32_OperatingSystem object is read.
    if (FAILED(objects->Next(WBEM_INFINITE, 1, system.Out(), &returned)) || returned == 0 || !system) {
        return false;
    }
    UniqueVariant name;
    if (FAILED(system->Get(L"Name", 0, name.Get(), nullptr, nullptr))) return false;
    // A Name that is missing, or is not a string, counts as no mention; every failure above also
    // gives false, which IsWindows11 treats as not Windows 10.
    return name.Get()->vt == VT_BSTR && name.Get()->bstrVal != nullptr &&
           std::wstring(name.Get()->bstrVal).find(L"Windows 10") != std::wstring::npos;
}

}  // namespace

unsigned WindowsVersion() {
    if (!versionRead) {
        cachedVersion = QueryReportedVersion();
        versionRead = true;
    }
    if (cachedVersion.platform != VER_PLATFORM_WIN32_NT) return 0x0501;
    // E.g. version 6.1 gives 0x0601, which compares directly with WINDOWS_VISTA (0x0600).
    return (cachedVersion.major * 256 + cachedVersion.minor) & 0xFFFF;
}

DWORD WindowsBuild() {
    // Called only so that cachedVersion is filled on first use.
    WindowsVersion();
    return cachedVersion.build;
}

bool IsWindows11() {
    if (!windows11Known) {
        // Windows 11 reports major version 10 too; only its build and its
        // name tell it apart, and asking WMI for the name is slow.
        const ReportedVersion version = QueryReportedVersion();
        // Reads the version afresh rather than from cachedVersion; short-circuiting keeps WMI out
        // unless major is 10 and build is at least 22000. E.g. 10.0.19045 is not Windows 11 and
        // needs no query, while 10.0.22631 is Windows 11 unless the name mentions Windows 10; a
        // failed query therefore counts as Windows 11.
        windows11 = version.major > 10 || (version.major == 10 && version.build >= 22000 && !OsNameMentionsWindows10());
        windows11Known = true;
    }
    return windows11;
}

bool OsNameMentionsWindows10() {
    // Counted before the preset check, so answers from a preset name count as queries too.
    ++osNameQueries;
    if (preset.active && preset.hasName) return preset.name.find(L"Windows 10") != std::wstring::npos;
    return QueryOsNameMentionsWindows10();
}

void PresetWindowsVersionForTesting(DWORD major, DWORD minor, DWORD build, const wchar_t* osName) {
    // Clears the cached answers first, so nothing read from the real system outlives the preset.
    ResetWindowsVersionForTesting();
    preset.active = true;
    // The NT platform makes WindowsVersion compute its answer from the preset major and minor.
    preset.version.platform = VER_PLATFORM_WIN32_NT;
    preset.version.major = major;
    preset.version.minor = minor;
    preset.version.build = build;
    preset.hasName = osName != nullptr;
    if (osName != nullptr) preset.name = osName;
}

void ResetWindowsVersionForTesting() {
    preset = VersionPreset();
    // cachedVersion keeps its fields, but versionRead being false makes the next WindowsVersion
    // call overwrite them.
    versionRead = false;
    windows11Known = false;
    osNameQueries = 0;
}

int OsNameQueryCountForTesting() { return osNameQueries; }
