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

const wchar_t REV_EXTENSION[] = L".rev";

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

// Records what the extension looked like before the archiver takes it, so
// that giving it back restores the previous owner: for the machine, where
// only administrators can change the record and every administrator's
// removal finds it, and for the user, whose archiver reads it. A record
// already there stays: a repair must not record what it finds instead.
Outcome SaveExtensionState(const std::wstring& extension) {
    std::wstring previousClass;
    GetStringValue(HKEY_CLASSES_ROOT, extension, L"", previousClass, L"");
    const std::wstring newMenuKey = extension + L"\\ShellNew";
    std::wstring templateName;
    GetStringValue(HKEY_CLASSES_ROOT, newMenuKey, L"FileName", templateName, L"");
    const bool existed = ClassKeyExists(extension);
    // A store that withholds the registry answers every read with success;
    // without a class key there can be no empty-file entry to remember.
    std::wstring nullFile;
    const bool hasNullFile = existed && GetStringValue(HKEY_CLASSES_ROOT, newMenuKey, L"NullFile", nullFile, L"");

    const std::wstring key = SavedStateKey(extension);
    Outcome outcome = Outcome::NothingToDo();
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        if (HasSavedRecord(root, extension)) continue;
        outcome.Merge(SetDword(root, key, L"Exist", existed ? 1 : 0));
        outcome.Merge(SetString(root, key, L"Type", previousClass));
        outcome.Merge(
            SetString(root, key, L"ShellNew", !templateName.empty() ? templateName : hasNullFile ? L"*" : L""));
    }
    return outcome;
}

// Why a recorded class is not given back, or that it is.
enum class RecordedClass { GivenBack, ArchiversOwn, NotAName, RunsTheFile };

// Never the archiver's own class, nor a name with a backslash, which is a
// path into some other class's keys. With full rights, writing the machine's
// classes, never a class that runs the file either, unless it is the
// extension's own: a record in the user's registry or settings file may have
// been rewritten by anything running as the user, and even the machine's
// record holds what setup read from the classes that the user who ran it
// sees, their own among them.
RecordedClass JudgeRecordedClass(const std::wstring& extension, const std::wstring& type) {
    if (IsArchiverClass(type)) return RecordedClass::ArchiversOwn;
    if (type.find(L'\\') != std::wstring::npos) return RecordedClass::NotAName;
    if (IsElevated() && RunsTheFile(type) && !IsNaturalOwner(extension, type)) return RecordedClass::RunsTheFile;
    return RecordedClass::GivenBack;
}

const wchar_t* PlaceName(RecordPlace place) {
    return place == RecordPlace::Machine ? L"the machine's record" : L"the user's record";
}

Outcome GiveBack(const std::wstring& extension, const SavedOwner& owner) {
    if (!owner.existed) {
        Outcome outcome = SetString(HKEY_CLASSES_ROOT, extension, L"", L"");
        return outcome.Merge(DeleteKey(HKEY_CLASSES_ROOT, extension));
    }
    std::wstring type = owner.type;
    const RecordedClass verdict = JudgeRecordedClass(extension, type);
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
    return SetString(HKEY_CLASSES_ROOT, extension, L"", type);
}

Outcome WriteOpenCommandAndIcon(const std::wstring& className, const std::wstring& command,
                                const std::wstring& icon) {
    Outcome outcome = SetString(HKEY_CLASSES_ROOT, className + L"\\shell\\open\\command", L"", command);
    // An icon the user picked for the archives stays.
    const std::wstring iconKey = className + L"\\DefaultIcon";
    std::wstring current;
    GetStringValue(HKEY_CLASSES_ROOT, iconKey, L"", current, L"");
    if (current.empty()) outcome.Merge(SetString(HKEY_CLASSES_ROOT, iconKey, L"", icon));
    return outcome;
}

}  // namespace

Outcome RegisterAppPath(Act act) {
    Outcome outcome = Outcome::NothingToDo();
    if (act == Act::Remove) {
        for (const RegistryView view : {RegistryView::Native, RegistryView::Wow32}) {
            outcome.Merge(DeleteKey(HKEY_LOCAL_MACHINE, APP_PATHS_KEY, view));
        }
        return outcome;
    }
    const std::wstring exe = ArchiverPath();
    std::wstring folder = exe;
    RemoveName(folder);
    // The first machine-wide write tells whether the user may change the
    // machine's settings at all.
    outcome = SetString(HKEY_LOCAL_MACHINE, APP_PATHS_KEY, L"", exe);
    if (!outcome.Succeeded()) return outcome;
    outcome.Merge(SetString(HKEY_LOCAL_MACHINE, L"", L"exe64", exe));
    outcome.Merge(SetString(HKEY_LOCAL_MACHINE, APP_PATHS_KEY, L"Path", folder));
    outcome.Merge(SetString(HKEY_LOCAL_MACHINE, APP_PATHS_KEY, L"", exe, RegistryView::Wow32));
    outcome.Merge(SetString(HKEY_LOCAL_MACHINE, APP_PATHS_KEY, L"Path", folder, RegistryView::Wow32));
    return outcome;
}

Outcome AssociateTypes(const SetupOptions& options) {
    Outcome outcome = Outcome::NothingToDo();
    for (int i = 0; i < ASSOCIATION_TYPE_COUNT; ++i) {
        ForEachExtension(ASSOCIATION_TYPES[i], [&](const std::wstring& extension) {
            outcome.Merge(AssociateExtension(extension, options.Associate[i], options.ShellExt, i == 0, i == 1));
        });
    }
    return outcome;
}

Outcome ReleaseExtension(const std::wstring& extension) {
    return AssociateExtension(extension, false, false, false, false);
}

Outcome AssociateExtension(const std::wstring& extension, bool associate, bool shellExt, bool mainType,
                           bool zipType) {
    const bool wantsTemplate = WantsTemplate(mainType, zipType, shellExt);
    Outcome outcome = Outcome::NothingToDo();
    if (associate) {
        if (!IsOwnedExtension(extension)) outcome.Merge(SaveExtensionState(extension));
        outcome.Merge(SetString(HKEY_CLASSES_ROOT, extension, L"", zipType ? CLASS_ZIP : CLASS_MAIN));
        if (wantsTemplate) outcome.Merge(InstallTemplate(extension, mainType));
    }
    if (!IsOwnedExtension(extension) || (associate && wantsTemplate)) return outcome;

    const SavedOwner owner = ReadSavedOwner(extension);
    // The New-menu entry goes first: a key the archiver created would
    // otherwise keep its own ShellNew subkey and survive the delete.
    if (mainType || zipType) outcome.Merge(RestoreShellNew(extension, owner));
    if (!associate) outcome.Merge(GiveBack(extension, owner));
    return outcome;
}

Outcome GiveBackRecoveryVolumes() {
    if (!IsOwnedExtension(REV_EXTENSION)) return Outcome::NothingToDo();
    const SavedOwner owner = ReadSavedOwner(REV_EXTENSION);
    // An earlier version took the type without a record, and its removal
    // deleted the key.
    if (owner.place == RecordPlace::None) return DeleteKeyTree(HKEY_CLASSES_ROOT, REV_EXTENSION);
    return GiveBack(REV_EXTENSION, owner);
}

Outcome RegisterFileClasses(const std::wstring& mainIcon, const std::wstring& recoveryIcon) {
    Outcome outcome = SetString(HKEY_CLASSES_ROOT, CLASS_MAIN, L"", GetText(IDS_ZELVOXARC));
    if (!outcome.Succeeded()) return outcome;

    const std::wstring exe = ArchiverPath();
    const std::wstring command = L"\"" + exe + L"\" \"%1\"";
    const std::wstring archiveIcon = mainIcon.empty() ? exe + L",0" : mainIcon;
    const std::wstring volumeIcon = recoveryIcon.empty() ? exe + L",1" : recoveryIcon;

    outcome.Merge(WriteOpenCommandAndIcon(CLASS_MAIN, command, archiveIcon));

    outcome.Merge(SetString(HKEY_CLASSES_ROOT, CLASS_ZIP, L"", GetText(IDS_ZELVOXZIPARC)));
    outcome.Merge(WriteOpenCommandAndIcon(CLASS_ZIP, command, archiveIcon));

    if (!IsOwnedExtension(REV_EXTENSION)) outcome.Merge(SaveExtensionState(REV_EXTENSION));
    outcome.Merge(SetString(HKEY_CLASSES_ROOT, REV_EXTENSION, L"", CLASS_REV));
    outcome.Merge(SetString(HKEY_CLASSES_ROOT, CLASS_REV, L"", GetText(IDS_QEXRECVOL)));
    outcome.Merge(WriteOpenCommandAndIcon(CLASS_REV, command, volumeIcon));

    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return outcome;
}
