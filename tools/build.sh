#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32-clang.cmake" >/dev/null
cmake --build "$root/build"
