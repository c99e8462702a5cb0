#!/usr/bin/env bash
# Runs a command with an X display: the current one, or a private Xvfb that
# ends with the command.
set -u
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
for n in $(seq 60 89); do
    [ -e /tmp/.X$n-lock ] && continue
    Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    sleep 0.5
    if kill -0 $pid 2>/dev/null; then
        DISPLAY=:$n "$@"
        rc=$?
        kill $pid 2>/dev/null
        exit $rc
    fi
done
echo "with-display: no free X display" >&2
exit 1
