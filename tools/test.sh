#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests and end-to-end tests under Wine, and
# the checks of the built executable.
#
#   tools/test.sh [CMAKE_OPTION…] [-- CTEST_OPTION…]     e.g. -- -R e2e
#
# CMake options go to the build as with tools/build.sh, into the same build directory
# ($KESTRUN_BUILD, or build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake_options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  cmake_options+=("$1")
  shift
done
[ $# -gt 0 ] && shift   # the "--"
export KESTRUN_BUILD
KESTRUN_BUILD=$(realpath -m "${KESTRUN_BUILD:-$root/build}")
bash "$root/tools/build.sh" "${cmake_options[@]}"
source "$root/tools/wine-env.sh"
cd "$KESTRUN_BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
