#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under Wine.
#   scripts/test.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/build.sh "$build"
bash scripts/check-format.sh
bash scripts/with-display.sh ctest --test-dir "$build" --output-on-failure -j2
