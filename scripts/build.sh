#!/usr/bin/env bash
# Configures and builds the program and its tests with the mingw-w64 toolchain.
#   scripts/build.sh [BUILD_DIR [TARGET...]]     (default: build, everything)
# With targets, only those are built (the demonstration needs two of them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift $(($# > 0 ? 1 : 0))
bash scripts/install-deps.sh
# The toolchain is read once, when the tree is first configured: passing it
# again only earns a warning that it was not used.
configure=(-S . -B "$build" -DCMAKE_BUILD_TYPE=Release)
[ -f "$build/CMakeCache.txt" ] || configure+=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake "${configure[@]}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
