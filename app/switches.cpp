#include "app/switches.h"

#include <windows.h>

#include "app/runmode.h"
#include "app/ui.h"
#include "lang/text.h"
#include "res/resource.h"
#include "sys/paths.h"
#include "sys/strings.h"

RunModeState RunMode;

bool NextArgument(const wchar_t* text, size_t& position, std::wstring& argument) {
    argument.clear();
    while (IsBlank(text[position])) ++position;
    if (text[position] == 0) return false;
    bool quoted = false;
    while (text[position] != 0) {
        wchar_t c = text[position];
        if (IsBlank(c) && !quoted) break;
        if (c != L'"') {
            argument += c;
        } else if (text[position + 1] == L'"') {
            argument += L'"';
            ++position;
        } else {
            quoted = !quoted;
        }
        ++position;
    }
    return true;
}

namespace {

enum class Keyword { ExtAll, Setup, Msi, Init, Wait, NoExplorer, Warning };

struct SwitchKeyword {
    const wchar_t* name;
    int length;
    Keyword keyword;
};

// Matched in this order, as case-insensitive prefixes of the switch name.
constexpr SwitchKeyword SWITCH_KEYWORDS[] = {
    {L"extall", 6, Keyword::ExtAll}, {L"setup", 5, Keyword::Setup},   {L"msi", 3, Keyword::Msi},
    {L"init", 4, Keyword::Init},     {L"wait", 4, Keyword::Wait},     {L"noexplorer", 4, Keyword::NoExplorer},
    {L"warning", 7, Keyword::Warning},
};

// -s, /S, -s1 ... set level 1; a digit followed by I (-s1i) sets level 2.
bool IsSilentSwitch(const std::wstring& argument) {
    if (argument.size() < 2 || UpperChar(argument[1]) != L'S') return false;
    return argument.size() == 2 || IsDigit(argument[2]);
}

void ShowRemovalWarning() {
    std::wstring path = GetModulePath();
    std::wstring detail;
    FormatText(detail, GetText(IDS_UNINSTALLSHOULDDELETE), path);
    std::wstring text = std::wstring(GetText(IDS_UNINSTALLCOMPLETED)) + L"\n" + detail;
    ShowMessage(nullptr, text, GetText(IDS_UNINSTALLQEX), MB_ICONINFORMATION | MB_SETFOREGROUND);
}

}  // namespace

void ParseSwitches(bool sfxcmdPass, const wchar_t* text, bool& setupRequested, bool& uninstallRequested) {
    size_t position = 0;
    std::wstring argument;
    int counted = 0;
    // The command line starts with the program's own path, which is no switch
    // even when it begins with "-" or "/".
    if (!sfxcmdPass) NextArgument(text, position, argument);

    while (NextArgument(text, position, argument)) {
        if (argument.empty() || (argument[0] != L'-' && argument[0] != L'/')) continue;
        if (IsSilentSwitch(argument)) {
            bool levelTwo = argument.size() >= 4 && IsDigit(argument[2]) && UpperChar(argument[3]) == L'I';
            RunMode.SilentLevel = levelTwo ? 2 : 1;
            continue;
        }
        ++counted;
        const wchar_t* name = argument.c_str() + 1;
        for (const SwitchKeyword& entry : SWITCH_KEYWORDS) {
            if (CompareNoCaseN(name, entry.name, entry.length) != 0) continue;
            if (entry.keyword == Keyword::ExtAll) {
                RunMode.ExtAll = true;
            } else if (!sfxcmdPass) {
                switch (entry.keyword) {
                case Keyword::Setup: setupRequested = true; break;
                case Keyword::Msi: RunMode.MsiInstall = true; break;
                case Keyword::Init: CopyBounded(RunMode.InitPreset, name + 4, INIT_PRESET_CAPACITY); break;
                case Keyword::Wait: Sleep(2000); break;
                case Keyword::Warning: ShowRemovalWarning(); break;
                default: break;
                }
            }
            break;
        }
    }
    uninstallRequested = !sfxcmdPass && counted == 0;
}
