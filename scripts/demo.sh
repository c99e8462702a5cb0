#!/usr/bin/env bash
# The demonstration: installs what is missing, builds uninstall.exe, lays out
# an installation of the archiver in a throwaway Wine prefix, gives ".zip" to
# another program first, runs the silent setup with a preset, reports what it
# integrated, runs the silent removal and reports what is left.
#
#   scripts/demo.sh [--gui] [--keep-prefix] [BUILD_DIR]     (default: build)
#
#   --gui          the real dialogs on the current display ($DISPLAY) in
#                  place of the silent switch: setup, completion, confirmation
#   --keep-prefix  keep the prefix afterwards and say where it is
#
# Everything happens inside the prefix, whose Windows user folders and HOME
# are its own; nothing of the host is touched, and the prefix is removed at
# the end unless kept.
set -euo pipefail
cd "$(dirname "$0")/.."

gui=0 keep=0 build=build
for arg in "$@"; do
    case $arg in
        --gui) gui=1 ;;
        --keep-prefix) keep=1 ;;
        -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
        -*) echo "demo: unknown option $arg" >&2; exit 2 ;;
        *) build=$arg ;;
    esac
done
if [ $gui = 1 ] && [ -z "${DISPLAY:-}" ]; then
    echo "demo: --gui needs a display (DISPLAY is not set)" >&2
    exit 2
fi

step_start=0
step() { step_start=$SECONDS; printf '== %s ... ' "$1"; }
done_step() { echo "done ($((SECONDS - step_start)) s)"; }

# The preset of the installer: associate .qex, .zip, .7z and .tar, a desktop
# shortcut, a Start-menu shortcut, the program group and the shell extension.
PRESET=A110000110000000000D1M1P1S1

step "installing what is missing"
bash scripts/install-deps.sh >/dev/null
done_step

# Only what the demonstration runs: the program and the archiver's stand-in.
# The first build on a new machine compiles the program's library and takes
# a few minutes; the percentage shows how far it is, and a failed build
# shows its output.
label="building uninstall.exe and the archiver's stand-in"
step "$label"
build_log=$(mktemp)
if ! bash scripts/build.sh "$build" uninstall recorder 2>&1 | tee "$build_log" |
    while IFS= read -r line; do
        if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then printf '\r== %s ... %s%%' "$label" "${BASH_REMATCH[1]}"; fi
    done; then
    echo
    cat "$build_log" >&2
    rm -f "$build_log"
    exit 1
fi
rm -f "$build_log"
printf '\r== %s ... ' "$label"
done_step
build=$(readlink -f "$build")

demo=$(mktemp -d "${TMPDIR:-/tmp}/zelvox-demo.XXXXXX")
. scripts/throwaway-prefix.sh
use_prefix "$demo"
cleanup() {
    stop_wine
    if [ $keep = 1 ]; then
        echo "== the prefix is kept: WINEPREFIX=$WINEPREFIX"
    else
        rm -rf "$demo"
    fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

[ -n "${DISPLAY:-}" ] || private_display 120 1024x768 || true

step "making a throwaway Wine prefix (about 11 s)"
make_prefix
wineserver -p
done_step

install_win='C:\Program Files\Zelvox'
install=$WINEPREFIX/drive_c/Program\ Files/Zelvox
step "laying out the installation in $install_win"
mkdir -p "$install"
cp "$build/uninstall.exe" "$install/"
# The archiver: a stand-in program that only notes how it was started.
cp "$build/tests/recorder.exe" "$install/Zelvox.exe"
printf 'stand-in for the 64-bit shell extension\n' >"$install/qexext.dll"
printf 'stand-in for the 32-bit shell extension\n' >"$install/qexext32.dll"
printf 'stand-in for the help file\n' >"$install/Zelvox.chm"
printf 'Zelvox archiver\r\n' >"$install/Qex.txt"
printf "What's new in Zelvox 7.10\r\n" >"$install/WhatsNew.txt"
printf 'License agreement\r\n' >"$install/License.txt"
# The installation's list: everything the installer and setup put there.
printf '%s\r\n' Zelvox.exe qexext.dll qexext32.dll Zelvox.chm Qex.txt WhatsNew.txt License.txt \
    qexnew.dat zipnew.dat uninstall.exe >"$install/Uninstall.lst"
done_step

run() { wine "$@" 2>/dev/null; }
reg_add() { run reg add "$@" /f >/dev/null; }

step "giving .zip to another archiver first (Quillpack)"
reg_add 'HKCR\.zip' /ve /d Quillpack.Zip
reg_add 'HKCR\.zip\ShellNew' /v NullFile /d ''
reg_add 'HKCR\Quillpack.Zip' /ve /d 'Quillpack ZIP archive'
reg_add 'HKCR\Quillpack.Zip\shell\open\command' /ve /d '"C:\Quillpack\quill.exe" "%1"'
done_step

# Reads many keys (with their subkeys) in one run of the command
# interpreter, as lines of "key<TAB>value name<TAB>data"; a key without
# values gives one line with an empty name. Keys are short: HKCR, HKCU, HKLM.
dump() {
    local script=$WINEPREFIX/drive_c/qexdemo-query.bat
    {
        echo '@echo off'
        for key in "$@"; do echo "reg query \"$key\" /s 2>nul"; done
    } | sed 's/$/\r/' >"$script"
    run cmd /c 'C:\qexdemo-query.bat' | tr -d '\r' | awk '
        /^HKEY_/ { key = $0; sub(/^HKEY_CLASSES_ROOT/, "HKCR", key); sub(/^HKEY_LOCAL_MACHINE/, "HKLM", key);
                   sub(/^HKEY_CURRENT_USER/, "HKCU", key); print key "\t\t"; next }
        /^    / { line = substr($0, 5); n = split(line, part, /    /); data = part[3];
                  for (i = 4; i <= n; i++) data = data "    " part[i];
                  print key "\t" part[1] "\t" data }'
    rm -f "$script"
}
# The data of one value in a dump: KEY NAME ("(Default)" for the default).
# Every dump below includes a key that exists, so an empty one means reg failed.
checked() { if [ -z "$1" ]; then echo "demo: the registry could not be read" >&2; exit 1; fi; echo "$1"; }
value() { awk -F'\t' -v k="$1" -v n="$2" 'tolower($1) == tolower(k) && $2 == n { print $3; exit }' <<<"$registry"; }
has_key() { awk -F'\t' -v k="$1" 'tolower($1) == tolower(k) { found = 1 } END { exit !found }' <<<"$registry"; }
or_none() { if [ -n "$1" ]; then echo "$1"; else echo "${2:-(empty)}"; fi; }

links() {
    (cd "$WINEPREFIX/drive_c" && find users ProgramData \( -iname '*zelvox*' -o -ipath '*/Programs/Zelvox/*' \) 2>/dev/null | sort | sed 's/^/  C:\\/; s#/#\\#g')
}

# The installer starts setup in the installation folder, as here.
if [ $gui = 1 ]; then
    step "setup: the settings dialog is on $DISPLAY (preset $PRESET); choose and press OK"
    echo
    (cd "$install" && run "$install_win\\uninstall.exe" -setup "-init$PRESET") || true
else
    step "silent setup: uninstall.exe -setup -s -init$PRESET"
    (cd "$install" && run "$install_win\\uninstall.exe" -setup -s "-init$PRESET")
fi
done_step

SETTINGS='HKCU\Software\Zelvox'
EXTENSIONS=(.qex .zip .cab .7z .tar)
CLSID='{3F27A4C0-51D9-4A6B-8C3A-0A4E6B7D9F15}'
APP_PATH='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Zelvox.exe'
UNINSTALL_ENTRY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zelvox archiver'
HANDLERS=('HKCR\*\shellex\ContextMenuHandlers\Zelvox' 'HKCR\Folder\shellex\ContextMenuHandlers\Zelvox'
    'HKCR\Folder\shellex\DragDropHandlers\Zelvox' 'HKCR\Drive\shellex\DragDropHandlers\Zelvox'
    "HKCR\\Zelvox\\shellex\\ContextMenuHandlers\\$CLSID" 'HKCR\Zelvox\shellex\DropHandler'
    "HKCR\\Zelvox\\shellex\\PropertySheetHandlers\\$CLSID")

# How an extension's New-menu entry reads.
new_menu() {
    local file null
    file=$(value "HKCR\\$1\\ShellNew" FileName)
    if [ -n "$file" ]; then echo "$file"; return; fi
    if has_key "HKCR\\$1\\ShellNew" && awk -F'\t' -v k="HKCR\\$1\\ShellNew" 'tolower($1) == tolower(k) && $2 == "NullFile" { f = 1 } END { exit !f }' <<<"$registry"; then
        echo "an empty file"
    else
        echo "none"
    fi
}

echo
echo "== what setup integrated"
registry=$(checked "$(dump "${EXTENSIONS[@]/#/HKCR\\}" "$SETTINGS" 'HKCR\Zelvox' 'HKCR\Zelvox.ZIP' 'HKCR\Zelvox.REV' 'HKCR\.rev' \
    "HKCR\\CLSID\\$CLSID" "${HANDLERS[@]}" "$APP_PATH" "$UNINSTALL_ENTRY")")
echo "-- associations: the class of each extension, and its previous owner as setup saved it"
for ext in "${EXTENSIONS[@]}"; do
    class=$(value "HKCR\\$ext" '(Default)')
    saved="$SETTINGS\\Setup\\$ext"
    if [ -z "$class" ]; then
        printf '  %-5s not associated\n' "$ext"
        continue
    fi
    if [ "$(value "$saved" Exist)" = 0x0 ]; then
        before="no class key"
    else
        before=$(or_none "$(value "$saved" Type)" "a key without a class")
    fi
    shellnew=$(value "$saved" ShellNew)
    [ "$shellnew" = '*' ] && shellnew="an empty file"
    printf '  %-5s %-11s previous owner: %-16s New menu: %s (before: %s)\n' "$ext" "$class" "$before" \
        "$(new_menu "$ext")" "$(or_none "$shellnew" none)"
done
echo "-- the archiver's file classes"
for class in Zelvox Zelvox.ZIP Zelvox.REV; do
    printf '  %-11s "%s"\n' "$class" "$(value "HKCR\\$class" '(Default)')"
    printf '  %-11s open: %s   icon: %s\n' "" "$(value "HKCR\\$class\\shell\\open\\command" '(Default)')" \
        "$(value "HKCR\\$class\\DefaultIcon" '(Default)')"
done
printf '  %-11s class %s\n' .rev "$(value 'HKCR\.rev' '(Default)')"
echo "-- shell extension"
echo "  class $CLSID \"$(value "HKCR\\CLSID\\$CLSID" '(Default)')\": $(value "HKCR\\CLSID\\$CLSID\\InProcServer32" '(Default)')"
for key in "${HANDLERS[@]}"; do has_key "$key" && echo "  handler $key"; done
echo "-- New-menu templates"
for f in qexnew.dat zipnew.dat; do
    [ -f "$install/$f" ] && echo "  $install_win\\$f: $(stat -c %s "$install/$f") bytes"
done
echo "-- shortcuts"
links
echo "-- application path"
echo "  Zelvox.exe: $(value "$APP_PATH" '(Default)')"
echo "-- uninstall entry \"Zelvox archiver\""
for name in DisplayName Publisher DisplayVersion InstallLocation UninstallString QuietUninstallString; do
    printf '  %-21s %s\n' "$name" "$(value "$UNINSTALL_ENTRY" "$name")"
done
echo "-- files in $install_win"
(cd "$install" && ls -1 | sed 's/^/  /')
echo

if [ $gui = 1 ]; then
    step "removal: confirm on $DISPLAY"
    echo
    run "$install_win\\uninstall.exe" || true
else
    step "silent removal: uninstall.exe /S"
    run "$install_win\\uninstall.exe" /S
fi
# The self-removal script deletes the program and the folder once the
# program has ended; it waits two seconds for that first.
for _ in $(seq 1 150); do
    [ -e "$install" ] || break
    sleep 0.2
done
done_step

echo
echo "== what is left"
registry=$(checked "$(dump 'HKCR\.zip' 'HKCR\.qex' 'HKCR\Zelvox' 'HKCR\Zelvox.ZIP' 'HKCR\Zelvox.REV' 'HKCR\.rev' \
    "$SETTINGS" "HKCR\\CLSID\\$CLSID" "${HANDLERS[@]}" "$APP_PATH" "$UNINSTALL_ENTRY")")
echo "-- .zip: class $(or_none "$(value 'HKCR\.zip' '(Default)')"), New menu: $(new_menu .zip)"
echo "-- the archiver's keys"
for key in 'HKCR\.qex' 'HKCR\Zelvox' 'HKCR\Zelvox.ZIP' 'HKCR\Zelvox.REV' 'HKCR\.rev' "$SETTINGS" \
    "HKCR\\CLSID\\$CLSID" "${HANDLERS[@]}" "$APP_PATH" "$UNINSTALL_ENTRY"; do
    if has_key "$key"; then echo "  still there: $key"; else echo "  gone: $key"; fi
done
echo "-- shortcuts"
left=$(links)
if [ -n "$left" ]; then echo "$left"; else echo "  none"; fi
echo "-- installation folder"
if [ -e "$install" ]; then
    echo "  still there:"
    (cd "$install" && ls -1 | sed 's/^/    /')
else
    echo "  $install_win is gone"
fi
# The script's folder and file, and the program file it was set aside as.
scripts_left=$(find "$WINEPREFIX/drive_c" \( -iname 'Qex$Uninstall*' -o -iname 'Qex$Removed*' \) 2>/dev/null | wc -l)
echo "-- what the removal's script left anywhere on drive C: $scripts_left"
