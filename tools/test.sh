#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests and end-to-end tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/build.sh"
export KESTRUN_BUILD="$root/build"
source "$root/tools/wine-env.sh"
cd "$KESTRUN_BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
