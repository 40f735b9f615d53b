#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ (GoogleTest via CTest), the
# Windows build under Wine, the sanitizer builds, the fuzz targets, the
# page's Vitest and Playwright suites and the end-to-end test. This is what
# CI runs. With --quick: only the Release build, its CTest suite and Vitest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: tools/test.sh [--quick]" >&2; exit 2 ;;
esac

bash tools/setup.sh
bash tools/fetch-fixtures.sh

if [ -f frontend/package.json ]; then
  (cd frontend && npm ci --no-audit --no-fund && npm run build)
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)

if [ "$quick" = 1 ]; then
  if [ -f frontend/package.json ]; then (cd frontend && npm test); fi
  echo "quick tests passed"
  exit 0
fi

# The Windows build (engine, plumeo-cli.exe, their tests) under wine64 in a
# fresh Wine prefix, and the same JPEGs from both builds.
JOBS=$jobs bash tools/windows-tests.sh

# Checking builds: parsers of outside bytes under ASan/UBSan, the concurrent
# code under TSan. A test file joins them with a first line
# "// sanitizers: address thread" (see plumeo_add_test); only those tests
# are built there.
san_tests() {  # dir sanitizer label
  local dir=$1 san=$2 label=$3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMEO_SANITIZE="$san" -DPLUMEO_BUILD_SHELL=OFF
  cmake --build "$dir" -j "$jobs" --target "${label}_tests"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 -L "^${label}\$" --no-tests=error)
}
san_tests build-asan address,undefined asan
san_tests build-tsan thread tsan

# Every fuzz target briefly on its corpus, known crashers replayed first.
bash tools/fuzz.sh -t 10

if [ -f frontend/package.json ]; then
  (cd frontend && npm test)
  if grep -q '"e2e"' frontend/package.json; then (cd frontend && npm run e2e); fi
  # The whole application: the test host (real App, engine and bridge) driven
  # through the page in chromium; screenshots in artifacts/app-e2e/.
  node --test tests/app/e2e/app.e2e.mjs
fi
echo "all tests passed"
