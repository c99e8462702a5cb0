#include "setup/associations.h"

#include <shlobj.h>

#include "lang/text.h"
#include "res/product.h"
#include "res/resource.h"
#include "settings/registry.h"
#include "settings/store.h"
#include "setup/templates.h"
#include "sys/access.h"
#include "sys/handles.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/strings.h"

namespace {

std::wstring ArchiverPath() { return PathBesideModule(ARCHIVER_FILE); }

// The classes that run a file as a program or a script, or hand it to
// something that does (an installer, the registry editor, a shortcut's
// target): those Windows ships and those of common runtimes. An archive
// handed to one of them runs.
const wchar_t* const RUNNING_CLASSES[] = {
    // programs
    L"exefile",
    L"comfile",
    L"piffile",
    L"scrfile",
    L"cplfile",
    L"mscfile",
    // scripts and script hosts
    L"batfile",
    L"cmdfile",
    L"htafile",
    L"VBSFile",
    L"VBEFile",
    L"JSFile",
    L"JSEFile",
    L"WSFFile",
    L"WSHFile",
    L"scriptletfile",
    L"Microsoft.PowerShellScript.1",
    L"SHCmdFile",
    L"Python.File",
    L"Python.NoConFile",
    L"Python.CompiledFile",
    L"Python.ArchiveFile",
    L"Python.NoConArchiveFile",
    L"AutoHotkeyScript",
    L"AutoIt3Script",
    // Java archives, run as programs
    L"jarfile",
    // handed on to what runs or installs
    L"regfile",
    L"lnkfile",
    L"InternetShortcut",
    L"Msi.Package",
    L"Msi.Patch",
    L"Application.Reference",
    L"Application.Manifest",
    // compiled help, whose pages run scripts and programs
    L"chm.file",
    // shell, Ruby and Perl scripts: the runtimes' classes, and those that
    // Explorer makes when a script is opened with the runtime once
    L"sh_auto_file",
    L"RubyFile",
    L"RubyWFile",
    L"rbfile",
    L"rb_auto_file",
    L"rbw_auto_file",
    L"Perl",
    L"pl_auto_file",
    // Java Web Start, which runs the program it describes
    L"JNLPFile",
    // a PowerShell console file starts the shell with the snap-ins it names
    L"Microsoft.PowerShellConsole.1",
};

// An extension whose own class runs the file: given back to it, it runs
// nothing that did not run before the archiver took it.
struct NaturalOwner {
    const wchar_t* extension;
    const wchar_t* className;
};
const NaturalOwner NATURAL_OWNERS[] = {
    {L".jar", L"jarfile"},
};

bool RunsTheFile(const std::wstring& className) {
    for (const wchar_t* running : RUNNING_CLASSES) {
        if (SameName(className, running)) return true;
    }
    return false;
}

bool IsNaturalOwner(const std::wstring& extension, const std::wstring& className) {
    for (const NaturalOwner& owner : NATURAL_OWNERS) {
        if (SameName(extension, owner.extension) && SameName(className, owner.className)) return true;
    }
    return false;
}

const ClassRoot CLASS_ROOTS[] = {ClassRoot::Machine, ClassRoot::User};

// Records the machine's previous owner of the extension, read from the
// machine's own classes, as setup takes it: for the machine, where only
// administrators can change the record and every administrator's removal
// finds it, and for the user, whose archiver reads it. A user's own class
// for the extension is no owner of the machine's: it stays the user's. A
// type that is still the archiver's keeps its record (a repair must not
// record the archiver itself); one taken again records its owner of now.
Outcome SaveExtensionState(const std::wstring& extension) {
    const RegistryKey classKey = ClassKeyOf(ClassRoot::Machine, extension);
    const RegistryKey newMenuKey = SubkeyOf(classKey, L"ShellNew");
    std::wstring previousClass;
    GetStringValue(classKey, L"", previousClass, L"");
    std::wstring templateName;
    GetStringValue(newMenuKey, L"FileName", templateName, L"");
    const bool existed = KeyExists(classKey);
    // A store that withholds the registry answers every read with success;
    // without a class key there can be no empty-file entry to remember.
    std::wstring nullFile;
    const bool hasNullFile = existed && GetStringValue(newMenuKey, L"NullFile", nullFile, L"");

    // What an earlier record held, its copy of a New-menu key with it, goes first.
    Outcome outcome = ForgetSavedOwner(extension);
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const RegistryKey key = SavedStateKey(root, extension);
        outcome.Merge(SetDword(key, L"Exist", existed ? 1 : 0));
        outcome.Merge(SetString(key, L"Type", previousClass));
        outcome.Merge(SetString(key, L"ShellNew", !templateName.empty() ? templateName : hasNullFile ? L"*" : L""));
        outcome.Merge(SaveNewMenu(extension, key));
    }
    return outcome.Merge(SetDword(SavedStateKey(HKEY_LOCAL_MACHINE, extension), L"MachineClasses", 1));
}

// Why a recorded class is not given back, or that it is.
enum class RecordedClass { GivenBack, ArchiversOwn, NotAName, RunsTheFile };

// Never the archiver's own class, nor a name with a backslash, which is a
// path into some other class's keys. With full rights, writing the machine's
// classes from a record that is not the machine's own reading of them (the
// user's, which anything running as the user may have rewritten, or one an
// earlier version read from the classes that its user saw, their own among
// them), never a class that runs the file either, unless it is the
// extension's own. The user's own classes take what the user's record says:
// they open files for that user alone.
RecordedClass JudgeRecordedClass(ClassRoot root, const std::wstring& extension, const SavedOwner& owner) {
    const std::wstring& type = owner.type;
    if (IsArchiverClass(type)) return RecordedClass::ArchiversOwn;
    if (type.find(L'\\') != std::wstring::npos) return RecordedClass::NotAName;
    const bool machinesOwn = owner.place == RecordPlace::Machine && owner.machineClasses;
    if (root == ClassRoot::Machine && !machinesOwn && IsElevated() && RunsTheFile(type) &&
        !IsNaturalOwner(extension, type)) {
        return RecordedClass::RunsTheFile;
    }
    return RecordedClass::GivenBack;
}

const wchar_t* PlaceName(RecordPlace place) {
    return place == RecordPlace::Machine ? L"the machine's record" : L"the user's record";
}

Outcome GiveBack(ClassRoot root, const std::wstring& extension, const SavedOwner& owner) {
    const RegistryKey key = ClassKeyOf(root, extension);
    if (!owner.existed) {
        Outcome outcome = SetString(key, L"", L"");
        return outcome.Merge(DeleteKey(key));
    }
    std::wstring type = owner.type;
    const RecordedClass verdict = JudgeRecordedClass(root, extension, owner);
    if (verdict != RecordedClass::GivenBack) {
        // The archiver's own class is no previous owner; the others are
        // refused, which the administrator should be able to read.
        if (verdict != RecordedClass::ArchiversOwn) {
            const wchar_t* reason =
                verdict == RecordedClass::NotAName ? L"not a class name" : L"a class that runs the file";
            LogLine(L"registry", L"not given back: " + extension + L" to \"" + type + L"\" from " +
                                     PlaceName(owner.place) + L", " + reason);
        }
        type.clear();
    }
    return SetString(key, L"", type);
}

// Every class root where the archiver has the extension gives it back, each
// from its own record; then the record goes. A root the archiver never took
// the extension in keeps whatever it has: a user's own class stays the user's.
Outcome GiveBackEverywhere(const std::wstring& extension, bool newMenu, bool recordlessGoes) {
    Outcome outcome = Outcome::NothingToDo();
    bool gaveBack = false;
    for (const ClassRoot root : CLASS_ROOTS) {
        if (!IsOwnedExtension(extension, root)) continue;
        const SavedOwner owner = ReadSavedOwner(extension, root);
        gaveBack = true;
        if (recordlessGoes && owner.place == RecordPlace::None) {
            outcome.Merge(DeleteKeyTree(ClassKeyOf(root, extension)));
            continue;
        }
        // The New-menu entry goes first: a key the archiver created would
        // otherwise keep its own ShellNew subkey and survive the delete.
        if (newMenu) outcome.Merge(RestoreShellNew(root, extension, owner));
        outcome.Merge(GiveBack(root, extension, owner));
    }
    if (gaveBack) outcome.Merge(ForgetSavedOwner(extension));
    return outcome;
}

Outcome WriteOpenCommandAndIcon(const std::wstring& className, const std::wstring& command, const std::wstring& icon) {
    const RegistryKey classKey = ClassKeyOf(ClassRoot::Machine, className);
    Outcome outcome = SetString(SubkeyOf(classKey, L"shell\\open\\command"), L"", command);
    // An icon the user picked for the archives stays.
    const RegistryKey iconKey = SubkeyOf(classKey, L"DefaultIcon");
    std::wstring current;
    GetStringValue(iconKey, L"", current, L"");
    if (current.empty()) outcome.Merge(SetString(iconKey, L"", icon));
    return outcome;
}

// A class key's default value (a description, an extension's class), in the
// machine's classes.
Outcome WriteMachineDefault(const std::wstring& name, const std::wstring& text) {
    return SetString(ClassKeyOf(ClassRoot::Machine, name), L"", text);
}

}  // namespace

RegistryKey AppPathsKey(RegistryView view) { return {HKEY_LOCAL_MACHINE, APP_PATHS_KEY + 1, view}; }

Outcome RegisterAppPath(Act act) {
    Outcome outcome = Outcome::NothingToDo();
    if (act == Act::Remove) {
        for (const RegistryView view : {RegistryView::Native, RegistryView::Wow32}) {
            outcome.Merge(DeleteKey(AppPathsKey(view)));
        }
        return outcome;
    }
    const std::wstring exe = ArchiverPath();
    std::wstring folder = exe;
    RemoveName(folder);
    // The first machine-wide write tells whether the user may change the
    // machine's settings at all.
    outcome = SetString(AppPathsKey(RegistryView::Native), L"", exe);
    if (!outcome.Succeeded()) return outcome;
    outcome.Merge(SetString(HKEY_LOCAL_MACHINE, L"", L"exe64", exe));
    outcome.Merge(SetString(AppPathsKey(RegistryView::Native), L"Path", folder));
    outcome.Merge(SetString(AppPathsKey(RegistryView::Wow32), L"", exe));
    outcome.Merge(SetString(AppPathsKey(RegistryView::Wow32), L"Path", folder));
    return outcome;
}

Outcome AssociateTypes(const SetupOptions& options) {
    Outcome outcome = Outcome::NothingToDo();
    for (int i = 0; i < ASSOCIATION_TYPE_COUNT; ++i) {
        ForEachExtension(ASSOCIATION_TYPES[i], [&](const std::wstring& extension) {
            outcome.Merge(AssociateExtension(ASSOCIATION_TYPES[i], extension, options.associate[i], options.shellExt));
        });
    }
    return outcome;
}

Outcome ReleaseExtension(const std::wstring& extension) { return GiveBackEverywhere(extension, false, false); }

Outcome AssociateExtension(const AssociationType& type, const std::wstring& extension, bool associate, bool shellExt) {
    const bool newMenu = type.newMenu != NewMenuTemplate::None;
    if (!associate) return GiveBackEverywhere(extension, newMenu, false);

    const bool mainType = type.newMenu == NewMenuTemplate::Archiver;
    const bool zipType = type.newMenu == NewMenuTemplate::Zip;
    const bool wantsTemplate = WantsTemplate(mainType, zipType, shellExt);
    Outcome outcome = Outcome::NothingToDo();
    if (!IsOwnedExtension(extension, ClassRoot::Machine)) outcome.Merge(SaveExtensionState(extension));
    outcome.Merge(SetString(ClassKeyOf(ClassRoot::Machine, extension), L"", type.fileClass));
    if (wantsTemplate) return outcome.Merge(InstallTemplate(extension, mainType));
    // Without the archiver's New-menu entry, the previous owner's.
    if (newMenu && IsOwnedExtension(extension, ClassRoot::Machine)) {
        outcome.Merge(RestoreShellNew(ClassRoot::Machine, extension, ReadSavedOwner(extension, ClassRoot::Machine)));
    }
    return outcome;
}

Outcome GiveBackRecoveryVolumes() {
    // An earlier version took the type without a record, and its removal
    // deleted the key.
    return GiveBackEverywhere(RECOVERY_EXTENSION, false, true);
}

Outcome RegisterFileClasses(const std::wstring& mainIcon, const std::wstring& recoveryIcon) {
    Outcome outcome = WriteMachineDefault(CLASS_MAIN, GetText(IDS_ZELVOXARC));
    if (!outcome.Succeeded()) return outcome;

    const std::wstring exe = ArchiverPath();
    const std::wstring command = L"\"" + exe + L"\" \"%1\"";
    const std::wstring archiveIcon = mainIcon.empty() ? exe + L",0" : mainIcon;
    const std::wstring volumeIcon = recoveryIcon.empty() ? exe + L",1" : recoveryIcon;

    outcome.Merge(WriteOpenCommandAndIcon(CLASS_MAIN, command, archiveIcon));

    outcome.Merge(WriteMachineDefault(CLASS_ZIP, GetText(IDS_ZELVOXZIPARC)));
    outcome.Merge(WriteOpenCommandAndIcon(CLASS_ZIP, command, archiveIcon));

    if (!IsOwnedExtension(RECOVERY_EXTENSION, ClassRoot::Machine))
        outcome.Merge(SaveExtensionState(RECOVERY_EXTENSION));
    outcome.Merge(WriteMachineDefault(RECOVERY_EXTENSION, CLASS_REV));
    outcome.Merge(WriteMachineDefault(CLASS_REV, GetText(IDS_QEXRECVOL)));
    outcome.Merge(WriteOpenCommandAndIcon(CLASS_REV, command, volumeIcon));

    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return outcome;
}
