#!/usr/bin/env bash
# Builds and runs the benchmarks (never part of the test command): each
# program in bench/ prints its timings as ratios against a comparator run in
# the same program. `tools/bench.sh` runs them all, `tools/bench.sh resize_bench`
# only the named ones.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/setup.sh
bash tools/fetch-bench-photos.sh   # also installs vips, the comparator

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"

if [ $# -gt 0 ]; then
  programs=("$@")
else
  mapfile -t programs < <(find build/bench -maxdepth 1 -type f -executable -printf '%f\n' | sort)
fi
for p in "${programs[@]}"; do
  echo "== $p"
  "build/bench/$p"
done
