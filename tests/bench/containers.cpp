// The size baseline: a static C++ Win32 GUI program using a few standard
// containers, strings and an algorithm, as any small tool of this kind does.
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    std::vector<std::wstring> words;
    std::wstring word;
    for (const wchar_t* c = commandLine; *c != 0; ++c) {
        if (*c == L' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty()) words.push_back(word);
    std::sort(words.begin(), words.end());
    std::map<std::wstring, int> counts;
    for (const std::wstring& w : words) ++counts[w];
    auto text = std::make_unique<std::wstring>();
    for (const auto& entry : counts) *text += entry.first + L"=" + std::to_wstring(entry.second) + L"\n";
    if (words.size() > 1000) MessageBoxW(nullptr, text->c_str(), L"words", MB_OK);
    return static_cast<int>(counts.size());
}
