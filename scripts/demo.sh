#!/usr/bin/env bash
# Builds uninstall.exe and shows it running under Wine in a throwaway prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QEX_BUILD:-build}
echo "== building"
bash scripts/build.sh "$build" >/dev/null
echo "== running uninstall.exe -noexplorer under Wine (no job: start-up and exit)"
rc=0
QEX_WINE_ROOT="$build/wine" QEX_NO_INSTALL=1 bash scripts/with-display.sh tests/wine-run.sh "$build/uninstall.exe" -noexplorer || rc=$?
echo "exit code: $rc"
exit "$rc"
