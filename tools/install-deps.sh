#!/usr/bin/env bash
# Installs, from Debian's archive, everything the build and the tests need.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  cmake ninja-build git
  clang lld llvm
  g++-mingw-w64-x86-64-posix
  wine wine64
  xvfb
  python3-pefile
  googletest
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
