#include "app/switches.h"

#include <windows.h>

#include <vector>

#include "sys/filesys.h"
#include "sys/paths.h"
#include "sys/strings.h"

bool NextArgument(const wchar_t* text, size_t& position, std::wstring& argument) {
    argument.clear();
    while (IsBlank(text[position])) ++position;
    if (text[position] == 0) return false;
    // Two double quotes alone are the empty argument, not a quote character.
    if (text[position] == L'"' && text[position + 1] == L'"' &&
        (text[position + 2] == 0 || IsBlank(text[position + 2]))) {
        position += 2;
        return true;
    }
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
    {L"extall", 6, Keyword::ExtAll},   {L"setup", 5, Keyword::Setup}, {L"msi", 3, Keyword::Msi},
    {L"init", 4, Keyword::Init},       {L"wait", 4, Keyword::Wait},   {L"noexplorer", 4, Keyword::NoExplorer},
    {L"warning", 7, Keyword::Warning},
};

// What the deployment tools' templates pass, in any case, by the meaning it
// has here: their silent switches are this program's /S, and what asks for
// what this program always does (no restart, no message box when silent)
// changes nothing. Closing the programs in the way is a choice of the
// removal, which stays a removal.
enum class Deployment { Silent, NoEffect, Help, CloseApplications, ForceCloseApplications };

struct DeploymentSwitch {
    const wchar_t* name;
    Deployment meaning;
};

constexpr DeploymentSwitch DEPLOYMENT_SWITCHES[] = {
    {L"verysilent", Deployment::Silent},
    {L"silent", Deployment::Silent},
    {L"quiet", Deployment::Silent},
    {L"qn", Deployment::Silent},
    {L"norestart", Deployment::NoEffect},
    {L"suppressmsgboxes", Deployment::NoEffect},
    {L"sp-", Deployment::NoEffect},
    {L"?", Deployment::Help},
    {L"help", Deployment::Help},
    {L"closeapplications", Deployment::CloseApplications},
    {L"forcecloseapplications", Deployment::ForceCloseApplications},
};

const DeploymentSwitch* FindDeploymentSwitch(const wchar_t* name) {
    for (const DeploymentSwitch& entry : DEPLOYMENT_SWITCHES) {
        if (CompareNoCase(name, entry.name) == 0) return &entry;
    }
    return nullptr;
}

// -s, /S, -s1 ... set level 1; a digit followed by I (-s1i) sets level 2.
bool IsSilentSwitch(const std::wstring& argument) {
    if (argument.size() < 2 || UpperChar(argument[1]) != L'S') return false;
    return argument.size() == 2 || IsDigit(argument[2]);
}

// The spellings under which a command line can name this program: its full
// path and the short form of it, each also without ".exe".
std::vector<std::wstring> ProgramSpellings() {
    std::vector<std::wstring> spellings{GetModulePath()};
    std::wstring shortPath = ShortPathOf(spellings[0]);
    if (!shortPath.empty()) spellings.push_back(std::move(shortPath));
    for (size_t i = 0, count = spellings.size(); i < count; ++i) {
        const std::wstring& name = spellings[i];
        if (name.size() > 4 && SameName(name.substr(name.size() - 4), L".exe")) {
            spellings.push_back(name.substr(0, name.size() - 4));
        }
    }
    return spellings;
}

bool NamesProgram(const std::wstring& path, const std::vector<std::wstring>& spellings) {
    const std::wstring full = FullPathOf(path);
    if (full.empty()) return false;
    for (const std::wstring& spelling : spellings) {
        if (SameName(full, spelling)) return true;
    }
    return false;
}

bool LooksLikeSwitch(const wchar_t* text) { return text[0] == L'-' || text[0] == L'/'; }

// Where the program's own path ends in the real command line. A quoted path
// ends at its closing quote. An unquoted one ends at a blank, but not
// necessarily the first: Windows starts the shortest blank-ended prefix that
// names a file, so "D:\x -setup\Zelvox\uninstall.exe" is one path. The
// prefix that names this program is the end. A starter that names the
// program apart passes what command line it likes: a first argument that
// names something else is skipped as the path it chose, unless it looks like
// a switch, which then starts the switches (0 is returned) - skipping it
// would turn "-setup -s" into "-s", a removal.
size_t ProgramPathEnd(const wchar_t* text) {
    size_t start = 0;
    while (IsBlank(text[start])) ++start;
    if (text[start] == L'"') {
        const wchar_t* inside = text + start + 1;
        const wchar_t* close = wcschr(inside, L'"');
        const size_t length = close != nullptr ? static_cast<size_t>(close - inside) : wcslen(inside);
        const std::wstring quoted(inside, length);
        if (LooksLikeSwitch(quoted.c_str()) && !NamesProgram(quoted, ProgramSpellings())) return 0;
        return close != nullptr ? static_cast<size_t>(close - text) + 1 : wcslen(text);
    }
    size_t firstEnd = start;
    while (text[firstEnd] != 0 && !IsBlank(text[firstEnd])) ++firstEnd;

    const std::vector<std::wstring> spellings = ProgramSpellings();
    for (size_t end = firstEnd; end > start;) {
        if (NamesProgram(std::wstring(text + start, end - start), spellings)) return end;
        if (text[end] == 0) break;
        while (IsBlank(text[end])) ++end;
        while (text[end] != 0 && !IsBlank(text[end])) ++end;
    }
    return LooksLikeSwitch(text + start) ? 0 : firstEnd;
}

}  // namespace

Switches ParseSwitches(bool sfxcmdPass, const wchar_t* text, Switches switches) {
    // The command line starts with the program's own path, which is no switch
    // whatever it holds; a starter may have left it out.
    size_t position = sfxcmdPass ? 0 : ProgramPathEnd(text);
    std::wstring argument;
    int counted = 0;

    while (NextArgument(text, position, argument)) {
        if (argument.empty() || (argument[0] != L'-' && argument[0] != L'/')) continue;
        if (IsSilentSwitch(argument)) {
            bool levelTwo = argument.size() >= 4 && IsDigit(argument[2]) && UpperChar(argument[3]) == L'I';
            switches.silentLevel = levelTwo ? 2 : 1;
            continue;
        }
        // The log changes nothing the run does, so like silence it leaves
        // a switchless run the removal; the path may be quoted.
        if (CompareNoCaseN(argument.c_str() + 1, L"log=", 4) == 0) {
            (sfxcmdPass ? switches.installerLogPath : switches.logPath) = argument.substr(5);
            continue;
        }
        const wchar_t* name = argument.c_str() + 1;
        // Without a path the log goes where the run keeps its temporary files.
        if (CompareNoCase(name, L"log") == 0) {
            if (!sfxcmdPass) switches.logToTemp = true;
            continue;
        }
        // The installer's variable keeps to the switches of its own family.
        if (const DeploymentSwitch* deployment = FindDeploymentSwitch(name)) {
            if (sfxcmdPass) continue;
            if (deployment->meaning == Deployment::Silent) switches.silentLevel = 1;
            if (deployment->meaning == Deployment::ForceCloseApplications) switches.forceCloseApplications = true;
            if (deployment->meaning == Deployment::CloseApplications ||
                deployment->meaning == Deployment::ForceCloseApplications) {
                switches.closeApplications = true;
            }
            if (deployment->meaning != Deployment::Help) continue;
            // Asked for the switches, the run does nothing else, not even the
            // removal that a command line without a job switch would be.
            switches.help = true;
            ++counted;
            continue;
        }
        const SwitchKeyword* match = nullptr;
        for (const SwitchKeyword& entry : SWITCH_KEYWORDS) {
            if (CompareNoCaseN(name, entry.name, entry.length) == 0) {
                match = &entry;
                break;
            }
        }
        // An installer package's run, setup or removal alike: no job of its own.
        if (match != nullptr && match->keyword == Keyword::Msi) {
            if (!sfxcmdPass) switches.msi = true;
            continue;
        }
        ++counted;
        if (match == nullptr) {
            if (!sfxcmdPass) switches.unknownSwitches.push_back(argument);
        } else if (match->keyword == Keyword::ExtAll) {
            switches.extAll = true;
        } else if (!sfxcmdPass) {
            switch (match->keyword) {
                case Keyword::Setup: switches.setup = true; break;
                case Keyword::Init: switches.preset = std::wstring(name + 4).substr(0, PRESET_LENGTH_LIMIT); break;
                case Keyword::Wait: switches.wait = true; break;
                case Keyword::Warning: switches.warning = true; break;
                default: break;
            }
        }
    }
    switches.removal = !sfxcmdPass && counted == 0;
    return switches;
}

Switches TakeInstaller(Switches switches, const std::wstring& sfxname, StarterCheck check) {
    if (check == StarterCheck::Started) {
        switches.installer = sfxname;
        if (switches.setup && switches.logPath.empty()) switches.logPath = switches.installerLogPath;
        return switches;
    }
    std::wstring ignored;
    if (!sfxname.empty()) ignored = L"sfxname \"" + sfxname + L"\"";
    if (!switches.installerLogPath.empty()) {
        if (!ignored.empty()) ignored += L" and ";
        ignored += L"the log \"" + switches.installerLogPath + L"\" of sfxcmd";
    }
    if (!ignored.empty()) switches.installerIgnored = L"ignored " + ignored + L": " + StarterCheckReason(check);
    switches.installerLogPath.clear();
    return switches;
}
