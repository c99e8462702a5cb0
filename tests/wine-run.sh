#!/usr/bin/env bash
# Runs one Windows program under Wine, in a throwaway copy of a prefix that
# the build tree owns (made once, set to Windows 10), with a persistent
# wineserver for the run and an X display.
#
#   wine-run.sh PROGRAM.exe [ARGS...]
#
# Environment:
#   QEX_WINE_ROOT     folder for the template prefix and the run copies
#                     (default: <folder of PROGRAM>/../wine, i.e. build/wine)
#   QEX_WINE_VERSION  a winecfg version (e.g. winxp64) set in the copy first
#   QEX_WINE_DPI      LogPixels for the copy (96, 120, 144)
#   QEX_KEEP_PREFIX   keep the copy and print where it is
#   QEX_NO_INSTALL    run PROGRAM where it is instead of from
#                     "C:\Program Files\Zelvox" inside the copy
set -u
exe=$(readlink -f "$1"); shift
root=${QEX_WINE_ROOT:-$(dirname "$exe")/../wine}
mkdir -p "$root"; root=$(readlink -f "$root")
template=$root/template

export WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$root/home
mkdir -p "$HOME"

# The template is made once per build tree; a lock keeps parallel tests from
# making it twice. The marker names the template's recipe, so a tree whose
# template was made by an older recipe gets a new one.
ready=.ready-3
(
    flock 9
    if [ ! -f "$template/$ready" ]; then
        rm -rf "$template"
        echo "wine-run: creating the Wine prefix (once per build tree)" >&2
        WINEPREFIX=$template wineboot -i >/dev/null 2>&1
        WINEPREFIX=$template wine winecfg -v win10 >/dev/null 2>&1
        # A crashing program must end with a backtrace, not wait in a crash
        # dialog that nobody will close.
        WINEPREFIX=$template wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
            /t REG_DWORD /d 0 /f >/dev/null 2>&1
        WINEPREFIX=$template wineserver -w
        # The user's Desktop, Documents and the like are links to the host's
        # home, which every run would share: each copy gets folders of its own.
        for folder in "$template"/drive_c/users/*/*; do
            if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
        done
        touch "$template/$ready"
    fi
) 9>"$root/template.lock"

run=$(mktemp -d "$root/run.XXXXXX")
cp -al "$template/." "$run/"
# The registry files are rewritten by the wineserver: give the copy its own.
for f in "$template"/*.reg; do cp --remove-destination "$f" "$run/"; done
rm -f "$run"/.ready*
export WINEPREFIX=$run

xvfb_pid=
if [ -z "${DISPLAY:-}" ]; then
    for n in $(seq 90 190); do
        [ -e /tmp/.X$n-lock ] && continue
        Xvfb :$n -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        sleep 0.5
        if kill -0 $xvfb_pid 2>/dev/null; then export DISPLAY=:$n; break; fi
        xvfb_pid=
    done
fi

cleanup() {
    wineserver -k >/dev/null 2>&1
    [ -n "$xvfb_pid" ] && kill $xvfb_pid 2>/dev/null
    if [ -n "${QEX_KEEP_PREFIX:-}" ]; then
        echo "wine-run: prefix kept at $run" >&2
    else
        rm -rf "$run"
    fi
}
trap cleanup EXIT
# A signal (a CTest timeout, Ctrl-C) ends the run through the same cleanup.
trap 'exit 143' TERM INT HUP

wineserver -p
if [ -n "${QEX_WINE_VERSION:-}" ]; then
    wine winecfg -v "$QEX_WINE_VERSION" >/dev/null 2>&1
fi
if [ -n "${QEX_WINE_DPI:-}" ]; then
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$QEX_WINE_DPI" /f >/dev/null 2>&1
    wineserver -k; wineserver -p
fi

target=$exe
if [ -z "${QEX_NO_INSTALL:-}" ]; then
    install_dir="$run/drive_c/Program Files/Zelvox"
    mkdir -p "$install_dir"
    cp "$exe" "$install_dir/"
    target="$install_dir/$(basename "$exe")"
fi
# Tests find the build tree's programs (uninstall.exe, stand-ins) here.
bin_dir=$(dirname "$exe")
export QEX_BIN_DIR="Z:${bin_dir//\//\\}"
# The program's current folder lies inside the copy, so that nothing it does
# to "the current folder" reaches the host's files.
mkdir -p "$run/drive_c/current"
cd "$run/drive_c/current"

# In the background, so that a signal is handled while the program runs.
wine "$target" "$@" &
wait $!
rc=$?
exit $rc
