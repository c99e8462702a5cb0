// The language file parser against the least any reader of the same file
// must do: one read of the whole file and its conversion to wide text.
// Both are measured in one process on a 2 MB UTF-16 file, alternately, and
// the fastest of each is printed: on a machine that others share, a run is
// only ever slowed down by them, and the fastest of many is the figure that
// holds from one benchmark to the next.
//   langparse.exe RUNS
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lang/text.h"
#include "timing.h"

namespace {

// A translation as large as the parser reads: every key the program knows,
// over and over, with escapes, quotes and accented text.
std::wstring LanguageText(size_t bytes) {
    std::wstring text = L"Zelvox language file\r\nTranslation: Fran\u00E7ais\r\n***messages***\r\n";
    std::wstring section;
    while (text.size() * sizeof(wchar_t) < bytes) {
        for (const LanguageKey& key : LANGUAGE_KEYS) {
            const std::string name = key.name;
            const size_t colon = name.find(':');
            const std::wstring group(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(colon));
            if (group != section) {
                section = group;
                text += group == L"s" ? L":STRINGS\r\n" : L":DIALOG " + group.substr(1) + L"\r\n";
            }
            text += std::wstring(name.begin() + static_cast<std::ptrdiff_t>(colon) + 1, name.end());
            text +=
                L" \"Param\u00E8tres de l'archiveur \\\"Zelvox\\\" :\\n\u00E9l\u00E9ments du menu\\tcontextuel\"\r\n";
        }
    }
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

bool ReadAndConvert(const std::wstring& path, std::wstring& text) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    GetFileSizeEx(file, &size);
    std::vector<char> bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok) return false;
    // The file is UTF-16 little-endian behind its byte-order mark.
    text.assign(reinterpret_cast<const wchar_t*>(bytes.data()) + 1, read / sizeof(wchar_t) - 1);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const int runs = std::max(1, _wtoi(argv[1]));
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"uninstall.lng";
    const std::wstring text = L"\xFEFF" + LanguageText(2 * 1024 * 1024 - 2);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);

    std::vector<double> parse, baseline;
    std::wstring converted;
    for (int i = 0; i <= runs; ++i) {
        // The program parses into an empty table once; freeing the table of
        // the previous round is no part of that.
        ReleaseLanguageTable();
        double start = NowMs();
        ReadLanguageFile(path);
        const double parseTime = NowMs() - start;
        start = NowMs();
        ReadAndConvert(path, converted);
        const double baselineTime = NowMs() - start;
        // The first of each warms the caches and is not counted.
        if (i == 0) continue;
        parse.push_back(parseTime);
        baseline.push_back(baselineTime);
    }
    DeleteFileW(path.c_str());
    std::printf("%.2f %.2f %zu\n", *std::min_element(parse.begin(), parse.end()),
                *std::min_element(baseline.begin(), baseline.end()), CurrentLanguageTable().entries.size());
    return CurrentLanguageTable().entries.empty() ? 1 : 0;
}
