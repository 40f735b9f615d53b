#!/usr/bin/env bash
# Builds plumeo-cli.exe for 64-bit Windows (the third-party libraries from
# tools/windows-deps.sh, everything linked statically into the one program)
# and packs it as Plumeo-cli-windows-x64.zip in the repository's root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
bash tools/setup.sh
bash tools/windows-configure.sh
cmake --build build-windows -j "$jobs" --target plumeo-cli
mkdir -p build-windows/package
x86_64-w64-mingw32-strip -o build-windows/package/plumeo-cli.exe build-windows/cli/plumeo-cli.exe
rm -f Plumeo-cli-windows-x64.zip
(cd build-windows/package && cmake -E tar cf "$root/Plumeo-cli-windows-x64.zip" --format=zip plumeo-cli.exe)
echo "Plumeo-cli-windows-x64.zip: plumeo-cli.exe ($(du -h build-windows/package/plumeo-cli.exe | cut -f1), no DLLs needed)"
