#!/usr/bin/env bash
# Pictures of the program's dialogs: runs the real uninstall.exe under Wine
# on a private virtual display and saves PNG pictures of the setup dialog,
# the context-menu items dialog, the completion dialog and the removal
# confirmation, at 96 and 144 dpi and once with a right-to-left language.
#
#   scripts/screenshots.sh [BUILD_DIR]       (default: build)
#   QEX_SHOTS_DIR=DIR                        where the pictures go (default: docs)
#
# Everything happens in a throwaway prefix; the removal confirmation is
# answered No, so nothing is removed. Wine draws the window frames itself
# (there is no window manager on the virtual display), with the caption
# font and symbols of Debian's fonts-wine package, which is downloaded and
# unpacked into the prefix only, not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$(mkdir -p "${QEX_SHOTS_DIR:-docs}" && readlink -f "${QEX_SHOTS_DIR:-docs}")

bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh "$build" >/dev/null
build=$(readlink -f "$build")

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvox-shots.XXXXXX")
. scripts/throwaway-prefix.sh
use_prefix "$work"
cleanup() {
    stop_wine
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# A display of our own, whatever DISPLAY says: the pictures must not depend
# on the screen they were taken on, nor show anything else of it.
unset DISPLAY
private_display 200 1280x1024 || { echo "screenshots: no free X display" >&2; exit 1; }

echo "screenshots: making a throwaway Wine prefix" >&2
make_prefix
# Frames drawn by Wine, with its own caption font and caption-button symbols.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
if (cd "$work" && apt-get download fonts-wine >/dev/null 2>&1); then
    dpkg-deb -x "$work"/fonts-wine_*.deb "$work/fonts"
    cp "$work"/fonts/usr/share/wine/fonts/{tahoma,tahomabd,marlett}.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
else
    echo "screenshots: fonts-wine could not be downloaded; captions use the host's fonts" >&2
fi
wineserver -w

install_win='C:\Program Files\Zelvox'
install=$WINEPREFIX/drive_c/Program\ Files/Zelvox
mkdir -p "$install"
cp "$build/uninstall.exe" "$install/"
cp "$build/tests/recorder.exe" "$install/Zelvox.exe"
printf 'Zelvox.exe\r\nuninstall.exe\r\n' >"$install/Uninstall.lst"

# The id of a visible top-level window with this caption other than the one
# given, once it is there; the program's first window can take seconds.
wait_window() {
    local caption=$1 other=${2:-} id
    for _ in $(seq 1 300); do
        for id in $(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null); do
            [ "$id" != "$other" ] && { sleep 0.5; echo "$id"; return 0; }
        done
        sleep 0.2
    done
    echo "screenshots: no window \"$caption\" appeared" >&2
    return 1
}

# The window as it stands on the screen, without the metadata (times) that
# would make every run's file differ.
shot() {
    import -window "$1" "$work/shot.png"
    convert "$work/shot.png" -strip "$out/$2.png"
    echo "screenshots: $2.png" >&2
}

press() {
    xdotool windowfocus "$1" 2>/dev/null
    sleep 0.2
    xdotool key "$2"
}

# Starts uninstall.exe in the installation folder, as the installer does;
# the process's id is in $program.
start() {
    (cd "$install" && exec wine "$install_win\\uninstall.exe" "$@" >/dev/null 2>&1) &
    program=$!
}

# English texts laid out right to left show nothing a reader of a
# right-to-left language would see (punctuation and mnemonics scrambled):
# the mirrored layout is tested (test_text, test_setupdlg), not pictured.
for variant in 96dpi 144dpi; do
    dpi=96
    [ $variant = 144dpi ] && dpi=144
    wineserver -k >/dev/null 2>&1 || true
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
    wineserver -w

    start -setup
    setup=$(wait_window 'Zelvox setup')
    shot "$setup" "setup-$variant"
    press "$setup" alt+c
    items=$(wait_window 'Context menu items')
    shot "$items" "context-items-$variant"
    press "$items" Escape
    sleep 0.5
    press "$setup" Return
    done_dialog=$(wait_window 'Zelvox setup' "$setup")
    shot "$done_dialog" "done-$variant"
    press "$done_dialog" Return
    wait "$program" || true

    start
    confirm=$(wait_window 'Uninstall Zelvox')
    shot "$confirm" "confirm-$variant"
    press "$confirm" n
    wait "$program" || true
done
echo "screenshots: the pictures are in $out" >&2
