#!/usr/bin/env bash
# Measures uninstall.exe against baselines, each comparison in one run of one
# program under the same Wine, and prints a table (Markdown). Not a test: the
# figures depend on the machine, and on what else runs on it.
#
#   scripts/bench.sh [BUILD_DIR]        (default: build)
#   QEX_BENCH_RUNS=N                    runs per figure (default 7; the
#                                       start-up and dialog rows take 3N)
#   QEX_BENCH_LANG_RUNS=N               repetitions of the in-process
#                                       language-file figures in each of
#                                       three blocks (default 200)
#
# The baselines: a static program that shows the SETUPDLG template with the
# rich-edit module, and one that shows a one-button dialog under the
# program's manifest (setup dialog ready, each less the floor: a program that
# waits for input at once, with no window); a static Win32 GUI program that
# returns at once, and one with the program's imports and start-up steps
# (start-up); "cmd /c rd /s /q" of the same tree and one bare pass of
# DeleteFileW and RemoveDirectoryW over its list (removal); one read of the
# language file and its conversion to wide text (language file); a static
# C++ Win32 program with a few standard containers (size). The silent setup
# and removal rows are absolute, for context; beside them the same setup and
# the removal of 10,000 listed files against an installer and uninstaller
# built with NSIS (Debian's nsis, installed here when missing) that do the
# same registry and file work, recorded from our own setup of the same
# installation (tests/bench/peer.cpp). The sources are in
# tests/bench/, built here with the project's compiler and flags.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${QEX_BENCH_RUNS:-7}
lang_runs=${QEX_BENCH_LANG_RUNS:-200}

# The peer rows' installer tool, as scripts/install-deps.sh installs packages.
if ! command -v makensis >/dev/null; then
    echo "bench: installing nsis" >&2
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends nsis >/dev/null
fi

echo "bench: building" >&2
# Only the program and its library: the benchmark runs none of the tests.
bash scripts/build.sh "$build" uninstall >/dev/null
build=$(readlink -f "$build")
out=$build/bench
mkdir -p "$out"

# The flags of the project's Release build (CMakeLists.txt).
flags=(-std=c++17 -O3 -DNDEBUG -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0A00
       -DWINVER=0x0A00 -D_WIN32_IE=0x0A00 -municode -static -s
       -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
cxx=x86_64-w64-mingw32-g++-posix
libs=(-lshell32 -lole32 -loleaut32 -luuid -lwbemuuid -ladvapi32 -luser32 -lgdi32 -lcomctl32)
$cxx "${flags[@]}" -mwindows tests/bench/empty.cpp -o "$out/empty.exe"
$cxx "${flags[@]}" -mwindows tests/bench/containers.cpp -o "$out/containers.exe"
$cxx "${flags[@]}" -mwindows tests/bench/libraries.cpp -o "$out/libraries.exe" -lshell32 -loleaut32 -lole32 -ladvapi32
$cxx "${flags[@]}" tests/bench/startup.cpp -o "$out/startup.exe"
$cxx "${flags[@]}" tests/bench/ready.cpp -o "$out/ready.exe"
$cxx "${flags[@]}" tests/bench/silent.cpp -o "$out/silent.exe"
# The dialog baselines: one source, two templates. The setup dialog's
# baseline carries the program's own resources (the same template and manifest).
windres=x86_64-w64-mingw32-windres
$windres -I . tests/bench/onebutton.rc -O coff -o "$out/onebutton.res.o"
$windres -I res -I "$build/generated" res/uninstall.rc -O coff -o "$out/program.res.o"
$cxx "${flags[@]}" -mwindows -DDIALOG='L"ONEBUTTON"' tests/bench/dialog.cpp "$out/onebutton.res.o" -o "$out/onebutton.exe"
$cxx "${flags[@]}" -mwindows tests/bench/idle.cpp "$out/onebutton.res.o" -o "$out/idle.exe"
$cxx "${flags[@]}" -mwindows -DDIALOG='L"SETUPDLG"' -DRICH_EDIT tests/bench/dialog.cpp "$out/program.res.o" \
    -o "$out/setupdlg.exe"
$cxx "${flags[@]}" tests/bench/removal.cpp -o "$out/removal.exe"
$cxx "${flags[@]}" tests/bench/peer.cpp -o "$out/peer.exe" -lshell32 -lole32 -luuid
$cxx "${flags[@]}" -mwindows tests/bench/floor.cpp -o "$out/floor.exe"
# The parser as the program has it: the program's library, linked as the
# program links it.
$cxx "${flags[@]}" -Os -flto=auto -Wl,--gc-sections -I. -I"$build/generated" tests/bench/langparse.cpp "$build/libqexcore.a" \
    "${libs[@]}" -o "$out/langparse.exe"

win() { echo "Z:${1//\//\\}"; }
wine_run() { QEX_WINE_ROOT="$build/wine" QEX_NO_INSTALL=1 bash scripts/with-display.sh tests/wine-run.sh "$@" 2> >(grep -E "^(removal|silent|peer):" >&2); }

# The language file is measured in blocks spread over the benchmark, and the
# fastest of all is kept: a slow spell of the machine (others' work, the
# host) lasts from seconds to minutes and would otherwise set the figure.
# fastest NEW KEPT: the smaller figure; 0 (a failed row) once one is missing.
fastest() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 <= 0 || b == "0") ? 0 : (b == "" || a + 0 < b + 0) ? a : b }'; }
lang_parse='' lang_read='' lang_blocks=0
measure_language() {
    local parse read
    read -r parse read lang_entries < <(wine_run "$out/langparse.exe" "$lang_runs" | tr -d "\r" | tail -1)
    lang_parse=$(fastest "$parse" "$lang_parse")
    lang_read=$(fastest "$read" "$lang_read")
    lang_blocks=$((lang_blocks + 1))
}

# The installation that the removal deletes: 10,000 files in 200 folders,
# made once and copied for each run, each copy with its own program and list.
trees=$out/trees
rm -rf "$trees"
echo "bench: laying out $((runs * 4)) trees of 10,000 files" >&2
template=$trees/template
for d in $(seq -w 0 199); do
    mkdir -p "$template/d$d"
    for f in $(seq -w 0 49); do printf 'file %s of folder %s\r\n' "$f" "$d" >"$template/d$d/f$f.dat"; done
done
cp "$build/uninstall.exe" "$template/"
folders() { for d in $(seq -w 0 199); do printf 'd%s\r\n' "$d"; done; }
files() { for d in $(seq -w 0 199); do for f in $(seq -w 0 49); do printf 'd%s\\f%s.dat\r\n' "$d" "$f"; done; done; }
files_first=$(files; folders; printf 'uninstall.exe\r\n')
folders_first=$(folders; files; printf 'uninstall.exe\r\n')
for run in $(seq 0 $((runs - 1))); do
    for kind in files folders rd floor; do
        mkdir -p "$trees/$run/$kind"
        cp -a "$template" "$trees/$run/$kind/Zelvox"
    done
    printf '%s\r\n' "$files_first" >"$trees/$run/files/Zelvox/Uninstall.lst"
    printf '%s\r\n' "$folders_first" >"$trees/$run/folders/Zelvox/Uninstall.lst"
    printf '%s\r\n' "$files_first" >"$trees/$run/floor/Zelvox/Uninstall.lst"
    cp "$out/floor.exe" "$trees/$run/floor/Zelvox/"
done

# The peer rows: the same 10,000 files with the archiver's stand-ins and a
# list of all, for each run, one that warms the caches and one that is
# recorded; each laid out twice, for our program and for the peer.
peer=$out/peer
rm -rf "$peer"
echo "bench: laying out $((runs * 2 + 3)) trees for the peer rows" >&2
stand_ins=(Zelvox.exe qexext.dll qexext32.dll Zelvox.chm Qex.txt WhatsNew.txt License.txt)
for name in "${stand_ins[@]}"; do printf 'stand-in for %s\r\n' "$name" >"$template/$name"; done
{
    files
    printf '%s\r\n' "${stand_ins[@]}" qexnew.dat zipnew.dat
    folders
    printf 'uninstall.exe\r\n'
} >"$template/Uninstall.lst"
mkdir -p "$peer/record"
cp -a "$template" "$peer/record/Zelvox"
for run in $(seq 0 "$runs"); do
    for side in ours peer; do
        mkdir -p "$peer/$run/$side"
        cp -a "$template" "$peer/$run/$side/Zelvox"
    done
done
rm "${stand_ins[@]/#/$template/}" "$template/Uninstall.lst"

# The small installation of the silent rows, one for each run and one that
# warms the caches: the program, stand-ins of the archiver's files and a
# list of them with the templates setup writes beside them.
small=$out/small
rm -rf "$small"
for run in $(seq 0 "$runs"); do
    folder=$small/$run/Zelvox
    mkdir -p "$folder"
    cp "$build/uninstall.exe" "$folder/"
    for name in Zelvox.exe qexext.dll qexext32.dll Zelvox.chm Qex.txt WhatsNew.txt License.txt; do
        printf 'stand-in for %s\r\n' "$name" >"$folder/$name"
    done
    printf '%s\r\n' Zelvox.exe qexext.dll qexext32.dll Zelvox.chm Qex.txt WhatsNew.txt License.txt \
        qexnew.dat zipnew.dat uninstall.exe >"$folder/Uninstall.lst"
done

# On disk before any figure is taken: writing the new files back would
# compete with the programs timed next.
sync

echo "bench: language file (1 of 3)" >&2
measure_language
echo "bench: setup dialog ready" >&2
# Quoted, as an installer names a program in a folder with blanks in its name.
# Every figure less the floor of its round (tests/bench/ready.cpp).
read -r ready_floor ready_ours ready_template ready_button < <(wine_run "$out/ready.exe" "$((runs * 3))" \
    "$(win "$out/idle.exe")" "\"$(win "$build/uninstall.exe")\" -setup" "$(win "$out/setupdlg.exe")" \
    "$(win "$out/onebutton.exe")" | tr -d "\r" | tail -1)
echo "bench: start-up" >&2
read -r startup_ours startup_base startup_libraries < <(wine_run "$out/startup.exe" "$((runs * 3))" \
    "$(win "$build/uninstall.exe") -noexplorer" "$(win "$out/empty.exe")" "$(win "$out/libraries.exe")" | tr -d "\r" | tail -1)
echo "bench: language file (2 of 3)" >&2
measure_language
echo "bench: removal" >&2
# The removal scripts echo their commands on the shared output: the figures
# are the last line.
read -r removal_files removal_folders removal_rd removal_floor removal_state < <(wine_run "$out/removal.exe" "$runs" "$(win "$trees")" | tr -d "\r" | tail -1)
rm -rf "$trees"
echo "bench: silent setup and removal" >&2
# The last self-removal script may still echo a command after the figures.
read -r silent_setup silent_removal silent_state < <(wine_run "$out/silent.exe" "$runs" "$(win "$small")" | tr -d "\r" |
    grep -E "^[-0-9.]+ [-0-9.]+ (complete|incomplete)$" | tail -1)
rm -rf "$small"
echo "bench: silent setup and removal against NSIS" >&2
peer_setup='' peer_removal='' peer_state=incomplete
if wine_run "$out/peer.exe" record "$(win "$peer/record/Zelvox")" "$(win "$peer/peer.nsh")" "$(win "$peer/checks.txt")" \
        >/dev/null; then
    cat >"$peer/peer.nsi" <<'NSI'
Unicode true
Target amd64-unicode
Name "Zelvox"
OutFile "ZelvoxPeer.exe"
RequestExecutionLevel admin
SilentInstall silent
SilentUnInstall silent
InstallDir "C:\Program Files\Zelvox"
!include "peer.nsh"
Section
  SetRegView 64
  SetOutPath "$INSTDIR"
  !insertmacro PEER_INSTALL
  WriteUninstaller "$INSTDIR\Uninst.exe"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0x1000, p 0, p 0)'
SectionEnd
Section Uninstall
  SetRegView 64
  !insertmacro PEER_UNINSTALL
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0x1000, p 0, p 0)'
SectionEnd
NSI
    (cd "$peer" && makensis -V2 peer.nsi >&2)
    read -r peer_ours_setup peer_setup peer_ours_removal peer_removal peer_state < <(wine_run "$out/peer.exe" time "$runs" \
        "$(win "$peer")" "$(win "$peer/checks.txt")" "$(win "$peer/ZelvoxPeer.exe")" | tr -d "\r" |
        grep -E "^[-0-9.]+ [-0-9.]+ [-0-9.]+ [-0-9.]+ (complete|incomplete)$" | tail -1)
fi
rm -rf "$peer"
echo "bench: language file (3 of 3)" >&2
measure_language
size_ours=$(stat -c %s "$build/uninstall.exe")
size_base=$(stat -c %s "$out/containers.exe")

# row WHAT A B UNIT GOAL: A against B, and whether the ratio meets GOAL (a
# ratio); a GOAL that is no number is printed as it stands. A figure that is
# missing or not positive is a failed run.
row() {
    awk -v what="$1" -v a="${2:-0}" -v b="${3:-0}" -v unit="$4" -v goal="$5" 'BEGIN {
        if (a + 0 <= 0 || b + 0 <= 0) { printf "| %s | failed | failed | | %s |\n", what, goal; exit }
        r = a / b
        verdict = goal ~ /^[0-9.]+$/ ? sprintf("%s %.1fx", (r <= goal ? "met:" : "MISSED:"), goal) : goal
        printf "| %s | %.1f %s | %.1f %s | %.2fx | %s |\n", what, a, unit, b, unit, r, verdict }'
}
# absolute WHAT A UNIT NOTE: a figure without a baseline.
absolute() {
    awk -v what="$1" -v a="${2:-0}" -v unit="$3" -v note="$4" 'BEGIN {
        if (a + 0 <= 0) { printf "| %s | failed | | | %s |\n", what, note; exit }
        printf "| %s | %.1f %s | | | %s |\n", what, a, unit, note }'
}
echo
echo "| measurement | uninstall.exe | baseline | ratio | goal |"
echo "|---|---|---|---|---|"
row "setup dialog ready: \`-setup\` against the SETUPDLG template alone, rich-edit module loaded (median of $((runs * 3)), each less the floor)" \
    "$ready_ours" "$ready_template" ms 1.1
row "setup dialog ready: the same against a static one-button dialog with the same manifest" \
    "$ready_ours" "$ready_button" ms context
absolute "setup dialog ready: the floor taken off, a program under the same manifest that waits for input at once, with no window" \
    "$ready_floor" ms context
row "start-up: \`-noexplorer\` against an empty static GUI program (median of $((runs * 3)))" \
    "$startup_ours" "$startup_base" ms "context (1.3x retired)"
row "start-up: the same against a program with the same imports and start-up steps" \
    "$startup_ours" "$startup_libraries" ms context
row "removal: 10,000 files in 200 folders, files listed first, against \`rd /s /q\` (median of $runs)" \
    "$removal_files" "$removal_rd" ms 2
row "removal: the same, folders listed first, against \`rd /s /q\`" "$removal_folders" "$removal_rd" ms 2
row "removal: files listed first, against one bare pass of \`DeleteFileW\`/\`RemoveDirectoryW\` over the list" \
    "$removal_files" "$removal_floor" ms 1.5
row "removal: folders listed first, against the same bare pass (files listed first)" \
    "$removal_folders" "$removal_floor" ms 2
absolute "silent setup: \`-setup -s\` with the default options, start to exit (median of $runs)" "$silent_setup" ms context
absolute "silent removal: \`/S\` of that installation (10 files), start to exit (median of $runs)" \
    "$silent_removal" ms context
row "silent setup against NSIS: \`-setup -s\` of an installation of 10,000 files against an NSIS installer (\`/S\`) writing the same keys, values, links and templates (median of $runs)" \
    "${peer_ours_setup:-0}" "$peer_setup" ms 1
row "silent removal against NSIS: \`/S\` of that installation against its NSIS uninstaller (\`/S _?=\`) undoing the same and deleting the same 10,000 listed files" \
    "${peer_ours_removal:-0}" "$peer_removal" ms 1
row "language file: 2 MB UTF-16 parsed ($lang_entries entries) against one read and conversion (fastest of $((lang_blocks * lang_runs)) in $lang_blocks blocks)" \
    "$lang_parse" "$lang_read" ms 3
awk -v a="$size_ours" -v b="$size_base" 'BEGIN {
    printf "| size: stripped uninstall.exe against a static C++ program with standard containers | %.0f KB | %.0f KB | %.2fx | %s 320 KB |\n",
           a / 1024, b / 1024, a / b, (a <= 320 * 1024 ? "met: at most" : "MISSED: at most") }'
status=0
if [ "$removal_state" != complete ]; then
    echo "bench: a removal left files behind; its times are not comparable" >&2
    status=1
fi
if [ "$peer_state" != complete ]; then
    echo "bench: a setup or removal against NSIS, ours or the peer's, did not do its work; its times are not comparable" >&2
    status=1
fi
if [ "$silent_state" != complete ]; then
    echo "bench: a silent setup or removal did not do its work; its times are not comparable" >&2
    status=1
fi
exit $status
