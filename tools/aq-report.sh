#!/usr/bin/env bash
# Bytes and quality of the encoder's adaptive quantisation against plain
# rounding under each preset's quality search, on real photographs at full
# size and at long edge 2048: quality chosen, bytes, mean/worst-2% SSIM and
# butteraugli distance (max and 3-norm, libjxl-devtools' butteraugli_main).
# Usage: tools/aq-report.sh [photo.jpg ...]   (default: the fixture photos
# and the real camera photos of tools/fetch-bench-photos.sh). Not part of the
# test command. Photos whose long edge is at most 2048 appear at full size only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if ! command -v butteraugli_main >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends libjxl-devtools
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 8 --target aq_report

photos=("$@")
if [ ${#photos[@]} -eq 0 ]; then
  [ -d .fixtures/photos ] || bash tools/fetch-fixtures.sh
  bench_dir=${PLUMEO_BENCH_PHOTOS:-$root/.bench-photos}
  [ -f "$bench_dir/.complete-v1" ] || bash tools/fetch-bench-photos.sh "$bench_dir"
  shopt -s nullglob
  photos=(.fixtures/photos/*.jpg)
  # The real ones only: Elephants is already among the fixtures, the 24 MP
  # image is an enlargement.
  for f in Dragonfly-13mp InfiniteSea-17mp Seeding-16mp Sunset-12mp Kleiber-20mp; do
    [ -f "$bench_dir/$f.jpg" ] && photos+=("$bench_dir/$f.jpg")
  done
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/aq-report.XXXXXX")
trap 'rm -rf "$out"' EXIT
build/tools/aq_report "$out/files" "${photos[@]}" > "$out/files.tsv"

# Butteraugli of every final file against the image it was made from; about
# 0.25 GB of memory per megapixel each, so only a few at once.
jobs=${AQ_REPORT_JOBS:-3}
cut -f9,10 "$out/files.tsv" | tr '\t' '\n' | xargs -P "$jobs" -n 2 sh -c '
  r=$(butteraugli_main "$0" "$1" --pnorm 3 2>/dev/null)
  max=$(printf "%s\n" "$r" | head -n1)
  pn=$(printf "%s\n" "$r" | sed -n "s/^3-norm: //p")
  printf "%s\t%s\t%s\n" "$1" "$max" "$pn"' > "$out/ba.tsv"

awk -F'\t' '
  FNR == NR { ba[$1] = $2; pn[$1] = $3; next }
  {
    key = $2 "\t" $3
    if (!(key in seen)) { seen[key] = 1; keys[++nk] = key }
    m = $4
    n[key, m]++; q[key, m] += $5; b[key, m] += $6; mean[key, m] += $7; worst[key, m] += $8
    bmax[key, m] += ba[$10]; bpn[key, m] += pn[$10]
    bytes[$1, key, m] = $6
    photos[key, $1] = 1
    rows[++nr] = sprintf("%-24s %-5s %-12s %-6s q%-3d %10d  %.4f %.4f  %6.3f %6.3f",
                         $1, $2, $3, m, $5, $6, $7, $8, ba[$10], pn[$10])
  }
  END {
    print "per file: photo size preset mode quality bytes meanSSIM worstSSIM butteraugli-max butteraugli-3norm"
    for (i = 1; i <= nr; i++) print rows[i]
    print ""
    print "summary: adaptive quantisation | plain rounding | aq/plain"
    print "(q, SSIM and butteraugli are means over the photos, bytes their total; the last"
    print " columns: total bytes ratio, median of the per-photo ratios, photos where aq is smaller)"
    printf "%-5s %-12s %3s | %6s %11s %7s %7s %6s %6s | %6s %11s %7s %7s %6s %6s | %6s %6s %s\n", \
      "size", "preset", "n", "q", "bytes", "mean", "worst", "BAmax", "BA3n", \
      "q", "bytes", "mean", "worst", "BAmax", "BA3n", "total", "median", "smaller"
    for (i = 1; i <= nk; i++) {
      k = keys[i]; split(k, kk, "\t")
      smaller = 0; total = 0
      for (pk in photos) { split(pk, pp, SUBSEP); if (pp[1] != k) continue
        r = bytes[pp[2], k, "aq"] / bytes[pp[2], k, "plain"]
        # insertion into the sorted list of ratios
        for (j = total; j > 0 && ratio[j] > r; j--) ratio[j + 1] = ratio[j]
        ratio[j + 1] = r
        total++; if (r < 1) smaller++ }
      med = total % 2 ? ratio[(total + 1) / 2] : (ratio[total / 2] + ratio[total / 2 + 1]) / 2
      na = n[k, "aq"]; np = n[k, "plain"]
      printf "%-5s %-12s %3d | %6.1f %11d %7.4f %7.4f %6.3f %6.3f | %6.1f %11d %7.4f %7.4f %6.3f %6.3f | %6.3f %6.3f %d/%d\n", \
        kk[1], kk[2], na, \
        q[k, "aq"] / na, b[k, "aq"], mean[k, "aq"] / na, worst[k, "aq"] / na, bmax[k, "aq"] / na, bpn[k, "aq"] / na, \
        q[k, "plain"] / np, b[k, "plain"], mean[k, "plain"] / np, worst[k, "plain"] / np, bmax[k, "plain"] / np, bpn[k, "plain"] / np, \
        b[k, "aq"] / b[k, "plain"], med, smaller, total
    }
  }' "$out/ba.tsv" "$out/files.tsv"
