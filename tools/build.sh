#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything.
#
#   tools/build.sh [CMAKE_OPTION…]     e.g. -DKESTRUN_SOURCE_REVISION=<40 hex digits>
#
# The build directory is $KESTRUN_BUILD, or build/ in the sources. A new one is set up
# for Ninja; one configured before keeps its generator, so a build directory made by
# hand with CMake's default generator is built here as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${KESTRUN_BUILD:-$root/build}")
bash "$root/tools/install-deps.sh"
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32-clang.cmake" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
