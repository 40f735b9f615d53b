#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each on its seed
# corpus for a while. Usage: tools/fuzz.sh [-t SECONDS] [TARGET...]
#   tools/fuzz.sh -t 600            every target for ten minutes, in parallel
#   tools/fuzz.sh -t 5 exif_fuzz    one target briefly
# Corpora grow in build-fuzz/corpus/TARGET; crashes land in build-fuzz/crashes/TARGET
# (copy each one into fuzz/regressions/TARGET/ once fixed: they are replayed
# on every run). Seeds come from the test fixtures (tools/fetch-fixtures.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=10
if [ "${1:-}" = "-t" ]; then seconds=$2; shift 2; fi
fix=$root/.fixtures
build=$root/build-fuzz

cxx=$(command -v clang++-16 || command -v clang++)
cc=$(command -v clang-16 || command -v clang)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMEO_FUZZ=ON \
  -DPLUMEO_BUILD_SHELL=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
mapfile -t all < <(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

heic_seeds() {  # dir: small HEIC files made here from a real PNG (plain, with thumbnail)
  local src=$fix/jxl/external/wesaturate/64px/cvo9xd_keong_macan_srgb8.png
  heif-enc -q 50 -o "$1/plain.heic" "$src" >/dev/null 2>&1 || true
  heif-enc -q 50 -t 16 -o "$1/thumb.heic" "$src" >/dev/null 2>&1 || true
}

seed() {  # target corpus-dir: copies the real-file seeds of one target
  local t=$1 dir=$2
  case $t in
    settings_fuzz) cp fuzz/seeds/settings/* "$dir/" ;;
    segments_fuzz|exif_fuzz)
      find "$fix/exiftool" -maxdepth 1 -iname '*.jpg' -size -200k -exec cp {} "$dir/" \; ;;
    load_fuzz)
      find "$fix/exiftool" -maxdepth 1 \( -iname '*.jpg' -o -iname '*.png' -o -iname '*.heic' \) -size -200k -exec cp {} "$dir/" \;
      cp "$fix"/jxl/external/pngsuite/*.png "$dir/"
      heic_seeds "$dir" ;;
    inspect_fuzz)
      find "$fix/exiftool" -maxdepth 1 \( -iname '*.jpg' -o -iname '*.png' -o -iname '*.heic' \) -size -200k -exec cp {} "$dir/" \;
      heic_seeds "$dir" ;;
    watermark_fuzz) cp "$fix"/jxl/external/pngsuite/*.png "$dir/" ;;
    codec_fuzz)
      cp "$fix"/jxl/external/pngsuite/*.png "$fix"/jxl/external/raw.pixls/*.png "$dir/"
      find "$fix/exiftool" -maxdepth 1 -iname '*.jpg' -size -100k -exec cp {} "$dir/" \; ;;
    *) [ -d "fuzz/seeds/${t%_fuzz}" ] && cp fuzz/seeds/"${t%_fuzz}"/* "$dir/" ;;
  esac
  [ -d "fuzz/regressions/$t" ] && cp fuzz/regressions/"$t"/* "$dir/" 2>/dev/null || true
}

pids=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t crashes=$build/crashes/$t
  mkdir -p "$corpus" "$crashes"
  [ -n "$(ls -A "$corpus")" ] || seed "$t" "$corpus"
  (
    # Known crashers first: each must now pass.
    if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
      "$build/fuzz/$t" fuzz/regressions/"$t"/* >"$build/$t.regressions.log" 2>&1
    fi
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="$crashes/" -print_final_stats=1 "$corpus" >"$build/$t.log" 2>&1
  ) &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    execs=$(grep -m1 'stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}')
    echo "$t: ok, ${execs:-?} executions in ${seconds}s"
  else
    status=1
    echo "$t: FAILED (see $build/$t.log and $build/crashes/$t)"
    tail -n 30 "$build/$t.log" || true
  fi
done
exit $status
