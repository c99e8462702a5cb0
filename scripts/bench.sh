#!/usr/bin/env bash
# Measures uninstall.exe against baselines, each pair in one run of one
# program under the same Wine, as the median of several runs, and prints a
# table (Markdown). Not a test: the figures depend on the machine.
#
#   scripts/bench.sh [BUILD_DIR]        (default: build)
#   QEX_BENCH_RUNS=N                    runs per figure (default 7)
#
# The baselines: a static Win32 GUI program that returns at once (start-up),
# "cmd /c rd /s /q" of the same tree and one bare pass of DeleteFileW and
# RemoveDirectoryW over its list (removal), one read of the language file
# and its conversion to wide text (language file), and a static C++ Win32
# program with a few standard containers (size). Their sources are in
# scripts/bench/, built here with the project's compiler and flags.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${QEX_BENCH_RUNS:-7}

echo "bench: building" >&2
bash scripts/build.sh "$build" >/dev/null
build=$(readlink -f "$build")
out=$build/bench
mkdir -p "$out"

# The flags of the project's Release build (CMakeLists.txt).
flags=(-std=c++17 -O3 -DNDEBUG -DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN -D_WIN32_WINNT=0x0A00
       -DWINVER=0x0A00 -D_WIN32_IE=0x0A00 -municode -static -s
       -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
cxx=x86_64-w64-mingw32-g++-posix
libs=(-lshell32 -lole32 -loleaut32 -luuid -lwbemuuid -ladvapi32 -luser32 -lgdi32 -lcomctl32)
$cxx "${flags[@]}" -mwindows scripts/bench/empty.cpp -o "$out/empty.exe"
$cxx "${flags[@]}" -mwindows scripts/bench/containers.cpp -o "$out/containers.exe"
$cxx "${flags[@]}" -mwindows scripts/bench/libraries.cpp -o "$out/libraries.exe" -lshell32 -loleaut32 -lole32 -ladvapi32
$cxx "${flags[@]}" scripts/bench/startup.cpp -o "$out/startup.exe"
$cxx "${flags[@]}" scripts/bench/removal.cpp -o "$out/removal.exe"
$cxx "${flags[@]}" -mwindows scripts/bench/floor.cpp -o "$out/floor.exe"
# The parser as the program has it: the program's library, linked as the
# program links it.
$cxx "${flags[@]}" -Os -flto=auto -Wl,--gc-sections -I. scripts/bench/langparse.cpp "$build/libqexcore.a" \
    "${libs[@]}" -o "$out/langparse.exe"

win() { echo "Z:${1//\//\\}"; }
wine_run() { QEX_WINE_ROOT="$build/wine" QEX_NO_INSTALL=1 bash scripts/with-display.sh tests/wine-run.sh "$@" 2> >(grep "^removal:" >&2); }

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

echo "bench: start-up" >&2
read -r startup_ours startup_base startup_libraries < <(wine_run "$out/startup.exe" "$((runs * 3))" \
    "$(win "$build/uninstall.exe") -noexplorer" "$(win "$out/empty.exe")" "$(win "$out/libraries.exe")" | tr -d "\r" | tail -1)
echo "bench: removal" >&2
# The removal scripts echo their commands on the shared output: the figures
# are the last line.
read -r removal_files removal_folders removal_rd removal_floor removal_state < <(wine_run "$out/removal.exe" "$runs" "$(win "$trees")" | tr -d "\r" | tail -1)
rm -rf "$trees"
echo "bench: language file" >&2
read -r lang_parse lang_read lang_entries < <(wine_run "$out/langparse.exe" "$((runs * 2))" | tr -d "\r" | tail -1)
size_ours=$(stat -c %s "$build/uninstall.exe")
size_base=$(stat -c %s "$out/containers.exe")

# row WHAT A B UNIT GOAL: A/B, and whether it meets the goal (a ratio; "-"
# for none). A figure that is missing or not positive is a failed run.
row() {
    awk -v what="$1" -v a="${2:-0}" -v b="${3:-0}" -v unit="$4" -v goal="$5" 'BEGIN {
        if (a <= 0 || b <= 0) { printf "| %s | failed | failed | | |\n", what; exit }
        r = a / b
        verdict = goal == "-" ? "" : sprintf("%s %.1fx", (r <= goal ? "met:" : "MISSED:"), goal)
        printf "| %s | %.1f %s | %.1f %s | %.2fx | %s |\n", what, a, unit, b, unit, r, verdict }'
}
echo
echo "| measurement (median of $runs or more runs) | uninstall.exe | baseline | ratio | goal |"
echo "|---|---|---|---|---|"
row "start-up: \`-noexplorer\` against an empty static GUI program" "$startup_ours" "$startup_base" ms 1.3
row "start-up: the same against a program with the same imports and start-up steps" \
    "$startup_ours" "$startup_libraries" ms -
row "removal: 10,000 files in 200 folders, files listed first, against \`rd /s /q\`" \
    "$removal_files" "$removal_rd" ms 2
row "removal: the same, folders listed first, against \`rd /s /q\`" "$removal_folders" "$removal_rd" ms 2
row "removal: files listed first, against one bare pass of \`DeleteFileW\`/\`RemoveDirectoryW\` over the list" \
    "$removal_files" "$removal_floor" ms 1.5
row "removal: folders listed first, against the same bare pass (files listed first)" \
    "$removal_folders" "$removal_floor" ms 2
row "language file: 2 MB UTF-16 parsed ($lang_entries entries) against one read and conversion" \
    "$lang_parse" "$lang_read" ms 3
awk -v a="$size_ours" -v b="$size_base" 'BEGIN {
    printf "| size: stripped uninstall.exe against a static C++ program with standard containers | %.0f KB | %.0f KB | %.2fx | %s 320 KB |\n",
           a / 1024, b / 1024, a / b, (a <= 320 * 1024 ? "met: at most" : "MISSED: at most") }'
if [ "$removal_state" != complete ]; then
    echo "bench: a removal left files behind; its times are not comparable" >&2
    exit 1
fi
