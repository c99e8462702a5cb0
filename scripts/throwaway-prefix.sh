# Sourced by the scripts that run the real program in a Wine prefix of their
# own, made like the tests' template: Windows 10, user folders of its own
# rather than links into HOME, no .NET or HTML engine prompts, and no menu
# entries or icons on the host.

# use_prefix FOLDER: the prefix and Wine's home go into FOLDER.
use_prefix() {
    export WINEPREFIX=$1/prefix WINEARCH=win64 WINEDEBUG=-all HOME=$1/home
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    mkdir -p "$HOME"
}

# private_display FIRST WIDTHxHEIGHT: an Xvfb display of the script's own,
# on the first free number from FIRST; its pid in xvfb_pid.
xvfb_pid=
private_display() {
    local n
    for n in $(seq "$1" $(($1 + 40))); do
        [ -e /tmp/.X$n-lock ] && continue
        Xvfb :$n -screen 0 "$2x24" -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        sleep 0.5
        if kill -0 "$xvfb_pid" 2>/dev/null; then export DISPLAY=:$n; return 0; fi
        xvfb_pid=
    done
    return 1
}

make_prefix() {
    wineboot -i >/dev/null 2>&1
    wine winecfg -v win10 >/dev/null 2>&1
    wineserver -w
    local folder
    for folder in "$WINEPREFIX"/drive_c/users/*/*; do
        if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
    done
}

# Ends the prefix's wineserver and the private display, if any.
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
