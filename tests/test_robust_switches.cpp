// Generated and mutated command lines, "sfxcmd" texts and preset texts
// through the tokenizer, the two switch passes and the preset parser. The
// switches that sleep (-wait) or show a message box (-warning) are taken out
// of every generated command line: they would only cost time or hang.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "app/switches.h"
#include "robust.h"
#include "setup/options.h"
#include "sys/strings.h"

namespace {

using robust::Rng;
using robust::Verdict;

const wchar_t* const SWITCHES[] = {L"-s",
                                   L"/S",
                                   L"-s1",
                                   L"-s2x",
                                   L"-s1i",
                                   L"/S0I",
                                   L"-si",
                                   L"-setup",
                                   L"-SETUPX",
                                   L"-sfx",
                                   L"-msi",
                                   L"-ms",
                                   L"/MSI",
                                   L"-initA1101",
                                   L"-init",
                                   L"/INITa1d1s0c1",
                                   L"-extall",
                                   L"/EXTALLx",
                                   L"-noexplorer",
                                   L"-noex",
                                   L"-noexit",
                                   L"-",
                                   L"/",
                                   L"--",
                                   L"-S",
                                   L"-\u00DF",
                                   L"-s\u0661i",
                                   L"-wai",
                                   L"-warn",
                                   L"-init"
                                   L"A11111111111111111111111111111111111111111111"};

// An argument that the command-line pass would take as -wait or -warning.
// Characters of arguments: blanks and quotes are written so that the
// tokenizer must give the argument back exactly.
std::wstring RandomArgument(Rng& rng) {
    if (rng.OneIn(2)) return rng.Pick(SWITCHES);
    static const wchar_t CHARS[] = L"ab-/\\\" \t1Is\u00E9\u4E2D:.%";
    std::wstring argument;
    const size_t length = 1 + rng.Length(rng.OneIn(30) ? 6000 : 12);
    for (size_t i = 0; i < length; ++i) argument += CHARS[rng.Below(std::size(CHARS) - 1)];
    if (rng.OneIn(3)) argument = (rng.OneIn(2) ? L"-" : L"/") + argument;
    // A lone quote character cannot be written as an argument of its own:
    // two double quotes standing alone are the empty argument.
    if (argument == L"\"") argument += L'a';
    return argument;
}

// The argument in the command-line syntax: a quote is doubled, blanks stand
// between opening and closing quotes, other characters are quoted at random.
// Every opening or closing quote is followed by a character, so two of them
// never stand together (that would read as one quote character). A last
// argument may leave its quotes open; the empty argument is two quotes.
std::wstring Encode(const std::wstring& argument, Rng& rng, bool mayStayOpen) {
    if (argument.empty()) return L"\"\"";
    std::wstring out;
    bool quoted = false;
    for (wchar_t c : argument) {
        if (c == L'"') {
            out += L"\"\"";
            continue;
        }
        if (IsBlank(c) ? !quoted : rng.OneIn(8)) {
            out += L'"';
            quoted = !quoted;
        }
        out += c;
    }
    if (quoted && !(mayStayOpen && rng.OneIn(2))) out += L'"';
    return out;
}

std::wstring Separator(Rng& rng) {
    std::wstring blanks;
    const size_t count = 1 + rng.Length(5);
    for (size_t i = 0; i < count; ++i) blanks += rng.OneIn(3) ? L'\t' : L' ';
    return blanks;
}

// Arguments as the tokenizer gives them from a guarded copy of the text,
// with a check that it never loops, goes back or runs past the end.
std::vector<std::wstring> Tokenize(const std::wstring& text, Verdict& verdict) {
    robust::GuardedText guarded(text);
    std::vector<std::wstring> arguments;
    size_t position = 0;
    std::wstring argument;
    while (NextArgument(guarded.Get(), position, argument)) {
        arguments.push_back(argument);
        if (arguments.size() > text.size() + 1) {
            verdict.Fail("the tokenizer does not end");
            break;
        }
    }
    verdict.Expect(position <= text.size(), "the tokenizer went past the end of the text");
    return arguments;
}

class RobustSwitches : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(sentinel_.Changes(), ""); }
    robust::Sentinel sentinel_;
};

// Texts written from a list of arguments give exactly those arguments back;
// mutated texts still end the tokenizer inside the text. Both switch passes
// keep what they find within its bounds, and the "sfxcmd" pass never asks for a job.
TEST_F(RobustSwitches, CommandLinesAndSfxcmdTexts) {
    const std::vector<std::wstring> tokens = {L"\"", L"\"\"", L" ", L"\t", L"-", L"/", L"s", L"1", L"i", L"\\"};
    robust::RunStream("command line", 3000, [&](Rng& rng, Verdict& verdict) {
        std::vector<std::wstring> arguments;
        if (!rng.OneIn(4)) arguments.push_back(rng.OneIn(2) ? L"C:\\Program Files\\Zelvox\\uninstall.exe" : L"-x.exe");
        const size_t count = arguments.size() + rng.Length(12);
        while (arguments.size() < count) arguments.push_back(rng.OneIn(20) ? L"" : RandomArgument(rng));
        std::wstring text = rng.OneIn(3) ? Separator(rng) : L"";
        const bool trailingBlanks = rng.OneIn(3);
        for (size_t i = 0; i < arguments.size(); ++i) {
            const bool last = i + 1 == arguments.size();
            text += Encode(arguments[i], rng, last && !trailingBlanks);
            if (!last || trailingBlanks) text += Separator(rng);
        }
        const bool mutated = rng.OneIn(3);
        if (mutated) robust::Mutate(text, rng, tokens, 1 + static_cast<int>(rng.Below(4)));

        const std::vector<std::wstring> tokenized = Tokenize(text, verdict);
        if (!mutated) verdict.Expect(tokenized == arguments, "the arguments read differ from those written");

        // Parsing only reads: no text holds it up, -wait and -warning included.
        const bool sfxcmdPass = rng.OneIn(3);
        Switches earlier;
        earlier.removal = rng.OneIn(2);
        robust::GuardedText guarded(text);
        const Switches switches = ParseSwitches(sfxcmdPass, guarded.Get(), earlier);
        verdict.Expect(switches.silentLevel >= 0 && switches.silentLevel <= 2, "a silent level out of range");
        verdict.Expect(switches.preset.size() <= PRESET_LENGTH_LIMIT, "a preset over its limit");
        verdict.Expect(!(switches.setup && switches.removal), "both jobs asked for");
        if (sfxcmdPass) {
            verdict.Expect(!switches.setup && !switches.removal && !switches.msi && switches.preset.empty() &&
                               !switches.wait && !switches.warning,
                           "the sfxcmd pass acted on a switch of the command line");
        }
        // The preset reaches the setup options as it stands.
        SetupOptions options;
        ApplyPresetString(switches.preset.c_str(), options);
    });
}

// The longest command lines Windows passes (32,767 characters), of the
// shapes that cost the passes most: blanks everywhere, or quotes everywhere.
// They end (a hang would name the case) and still honour the last switch.
TEST_F(RobustSwitches, LongestCommandLines) {
    const size_t LONGEST = 32767;
    const wchar_t* const PIECES[] = {L"a ", L"\" ", L"\"\"", L"C:\\Program Files\\x y ", L"-s "};
    for (const wchar_t* piece : PIECES) {
        std::wstring text;
        while (text.size() + 16 < LONGEST) text += piece;
        text += L" -noexplorer";
        robust::RunStream("longest command line", 1, [&](Rng&, Verdict& verdict) {
            for (bool sfxcmdPass : {false, true}) {
                robust::GuardedText guarded(text);
                const Switches switches = ParseSwitches(sfxcmdPass, guarded.Get());
                verdict.Expect(!switches.setup && !switches.removal, "a job asked for by " + Narrow(piece));
            }
        });
    }
}

std::wstring OptionsImage(const SetupOptions& options) {
    std::wstring image;
    for (bool flag : options.associate) image += flag ? L'1' : L'0';
    for (bool flag : {options.desktop, options.startMenu, options.programs, options.shellExt, options.cascadedMenu,
                      options.menuIcons, options.legacyMenu, options.extAll}) {
        image += flag ? L'1' : L'0';
    }
    return image;
}

// Preset texts of any length and content: letters are read without regard
// to case, a field whose letter is absent keeps its value, and the legacy
// menu and "extall" are never set by a preset.
TEST(RobustPreset, AnyPresetTextChangesOnlyWhatItNames) {
    robust::RunStream("preset", 3000, [&](Rng& rng, Verdict& verdict) {
        static const wchar_t CHARS[] = L"AaCcDdIiMmPpSsLlXx0112 \u0661\u00C1";
        std::wstring preset;
        const size_t length = rng.Length(rng.OneIn(20) ? 5000 : 45);
        for (size_t i = 0; i < length; ++i) preset += CHARS[rng.Below(std::size(CHARS) - 1)];
        std::wstring upper = preset;
        for (wchar_t& c : upper) c = UpperChar(c);

        for (bool start : {false, true}) {
            SetupOptions options, fromUpper;
            std::fill(std::begin(options.associate), std::end(options.associate), start);
            options.desktop = options.startMenu = options.programs = options.shellExt = options.cascadedMenu =
                options.menuIcons = options.legacyMenu = options.extAll = start;
            fromUpper = options;
            const std::wstring before = OptionsImage(options);
            robust::GuardedText guarded(preset), guardedUpper(upper);
            ApplyPresetString(guarded.Get(), options);
            ApplyPresetString(guardedUpper.Get(), fromUpper);
            const std::wstring after = OptionsImage(options);
            verdict.Expect(after == OptionsImage(fromUpper), "the preset reads otherwise in upper case");
            verdict.Expect(options.legacyMenu == start && options.extAll == start,
                           "the preset set a field it cannot name");
            const struct {
                wchar_t letter;
                size_t first, count;
            } letters[] = {{L'A', 0, ASSOCIATION_TYPE_COUNT},
                           {L'D', 18, 1},
                           {L'M', 19, 1},
                           {L'P', 20, 1},
                           {L'S', 21, 1},
                           {L'C', 22, 1},
                           {L'I', 23, 1}};
            for (const auto& letter : letters) {
                if (upper.find(letter.letter) != std::wstring::npos) continue;
                verdict.Expect(after.compare(letter.first, letter.count, before, letter.first, letter.count) == 0,
                               std::string("a field changed without its letter ") + static_cast<char>(letter.letter));
            }
        }
    });
}

}  // namespace
