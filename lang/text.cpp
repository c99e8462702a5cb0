#include "lang/text.h"

#include <map>

#include "sys/filesys.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

HMODULE resourceModule = nullptr;
HINSTANCE programInstance = nullptr;
bool moduleLoaded = false;
bool rightToLeft = false;

}  // namespace

HMODULE ResourceModule() { return resourceModule; }
HINSTANCE ProgramInstance() { return programInstance; }

void LoadLanguageModule(HINSTANCE instance) {
    UnloadLanguageModule();
    std::wstring path;
    RedirectToLanguageFolder(PathBesideModule(L"qexlng.dll"), path);
    // Mapped as an image resource, the module's code never runs.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    programInstance = instance;
    resourceModule = module != nullptr ? module : instance;
    moduleLoaded = module != nullptr;
}

void UnloadLanguageModule() {
    if (!moduleLoaded) return;
    FreeLibrary(resourceModule);
    resourceModule = programInstance;
    moduleLoaded = false;
}

void RedirectToLanguageFolder(const std::wstring& path, std::wstring& result) { result = path; }

wchar_t* LoadResourceText(UINT id, wchar_t* buffer, int capacity) {
    buffer[0] = L'\0';
    if (LoadStringW(resourceModule, id, buffer, capacity) == 0) LoadStringW(programInstance, id, buffer, capacity);
    return buffer;
}

const wchar_t* GetText(UINT id) {
    static std::map<UINT, std::wstring> cache;
    auto found = cache.find(id);
    if (found == cache.end()) {
        wchar_t buffer[2048];
        found = cache.emplace(id, LoadResourceText(id, buffer, 2048)).first;
    }
    return found->second.c_str();
}

bool IsRightToLeft() { return rightToLeft; }
void SetRightToLeft(bool value) { rightToLeft = value; }
void DetectRightToLeftResource() {}
void ApplyProcessLayout() {}
