#!/usr/bin/env bash
# Installs the Debian packages the build and the Wine test bench need, and
# nothing when they are all present.
set -euo pipefail

# wixl builds the Windows Installer package that the tests install;
# clang-format checks the layout of the code.
packages=(cmake clang-format googletest g++-mingw-w64-x86-64 wine64 wine xvfb xauth xdotool imagemagick wixl)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
for command in wixl x86_64-w64-mingw32-g++-posix wine; do
    command -v "$command" >/dev/null || { echo "install-deps: no $command after the install" >&2; exit 1; }
done
