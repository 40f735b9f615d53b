#!/usr/bin/env bash
# Sets up, builds and starts Plumeo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh
if [ -f frontend/package.json ]; then
  (cd frontend && npm ci --no-audit --no-fund && npm run build)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
if [ -x build/main/plumeo ]; then
  exec build/main/plumeo
fi
echo "built:"; ls build | grep -v -E '^(CMakeFiles|Testing)$'
