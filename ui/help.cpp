#include "ui/help.h"

#include <htmlhelp.h>

#include "lang/text.h"
#include "res/product.h"
#include "sys/filesys.h"
#include "sys/libraries.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

// Loaded once and never freed: the help window belongs to the control and
// outlives every dialog that opened it.
HMODULE helpModule = nullptr;
HtmlHelpFunction helpEntry = nullptr;
std::wstring helpFile;
bool retried = false;

// The help control cannot open every path that the ANSI code page cannot
// spell; the short form of such a path is plain ASCII.
bool SwitchToShortPath() {
    std::string ansi;
    std::wstring roundTrip;
    WideToAnsi(helpFile, ansi);
    AnsiToWide(ansi, roundTrip);
    if (roundTrip == helpFile) return false;
    const std::wstring shortPath = ShortPathOf(helpFile);
    if (shortPath.empty() || shortPath == helpFile) return false;
    helpFile = shortPath;
    return true;
}

}  // namespace

std::wstring HelpAddress(const std::wstring& file, const std::wstring& topic) {
    if (topic.empty()) return file;
    const size_t anchor = topic.rfind(L'#');
    if (anchor == std::wstring::npos) return file + L"::/html/" + topic + L".htm";
    return file + L"::/html/" + topic.substr(0, anchor) + L".htm" + topic.substr(anchor);
}

void ShowHelp(const std::wstring& topic) {
    if (helpModule == nullptr) helpModule = LoadSystemLibrary(L"hhctrl.ocx");
    if (helpEntry == nullptr) {
        if (helpModule == nullptr) return;
        helpEntry = SystemFunction<HtmlHelpFunction>(helpModule, "HtmlHelpW");
        RedirectToLanguageFolder(PathBesideModule(HELP_FILE), helpFile);
        if (helpEntry == nullptr) return;
    }
    const HWND owner = GetDesktopWindow();
    const HWND shown = topic.empty() ? helpEntry(owner, helpFile.c_str(), HH_DISPLAY_TOC, 0)
                                     : helpEntry(owner, HelpAddress(helpFile, topic).c_str(), HH_DISPLAY_TOPIC, 0);
    if (shown != nullptr || retried) return;
    retried = true;
    if (SwitchToShortPath()) ShowHelp(topic);
}

void PresetHelpViewerForTesting(HtmlHelpFunction entry, const std::wstring& file) {
    helpEntry = entry;
    helpFile = file;
    retried = false;
}
