#!/usr/bin/env bash
# Configures build-windows/ for the MinGW-w64 cross build against the
# third-party libraries of tools/windows-deps.sh (built or reused there).
# Used by tools/windows-tests.sh and tools/windows.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prefix=$(bash tools/windows-deps.sh | tail -n 1)
# pkg-config's answers stay in the CMake cache: a new prefix needs a new build.
if [ "$(cat build-windows/.deps-prefix 2>/dev/null)" != "$prefix" ]; then
  rm -rf build-windows
  mkdir -p build-windows
  echo "$prefix" > build-windows/.deps-prefix
fi
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DPLUMEO_WINDOWS_PREFIX="$prefix" \
  -DPLUMEO_FIXTURES_DIR="${PLUMEO_FIXTURES_DIR:-$root/.fixtures}" -DPLUMEO_BUILD_SHELL=OFF >/dev/null
