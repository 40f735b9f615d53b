#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ (GoogleTest via CTest), the
# Windows build under Wine, the sanitizer builds, the page's Vitest and
# Playwright suites.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

bash tools/setup.sh
bash tools/fetch-fixtures.sh

if [ -f frontend/package.json ]; then
  (cd frontend && npm ci --no-audit --no-fund && npm run build)
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)

# The Windows build (engine, plumeo-cli.exe, their tests) under wine64 in a
# fresh Wine prefix, and the same JPEGs from both builds.
JOBS=$jobs bash tools/windows-tests.sh

# Checking builds: parsers of outside bytes under ASan/UBSan, the concurrent
# code under TSan. Only the named tests are built there.
san_tests() {  # dir sanitizer label-regex targets...
  local dir=$1 san=$2 labels=$3; shift 3
  [ $# -gt 0 ] || return 0
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMEO_SANITIZE="$san" -DPLUMEO_BUILD_SHELL=OFF
  cmake --build "$dir" -j "$jobs" --target "$@"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 -L "$labels")
}
asan_targets=()
for t in segments_test exif_test rename_test records_test codec_jpeg_decode_test codec_jpeg_huffman_test codec_png_test jpegenc_islow_test jpegenc_trellis_test load_test heic_test metadata_test watermark_test; do
  [ -f "tests/engine/$t.cpp" ] && asan_targets+=("$t")
done
for t in bridge_test intake_test; do
  [ -f "tests/app/$t.cpp" ] && asan_targets+=("$t")
done
tsan_targets=()
for t in types_test pixel_budget_test codec_orient_test jpegenc_concurrency_test ssim_test compress_concurrency_test watermark_test pipeline_test reliability_cancel_test; do
  [ -f "tests/engine/$t.cpp" ] && tsan_targets+=("$t")
done
for t in batch_test commands_test; do
  [ -f "tests/app/$t.cpp" ] && tsan_targets+=("$t")
done
san_tests build-asan address,undefined "^($(IFS='|'; echo "${asan_targets[*]}"))\$" "${asan_targets[@]}"
san_tests build-tsan thread "^($(IFS='|'; echo "${tsan_targets[*]}"))\$" "${tsan_targets[@]}"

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
