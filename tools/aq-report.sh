#!/usr/bin/env bash
# Bytes and quality of the encoder's modes under each preset's quality
# search, on real photographs at full size and at long edge 2048: quality
# chosen, bytes, mean/worst-2% SSIM of the written file's own luma and
# butteraugli distance (max and 3-norm, libjxl-devtools' butteraugli_main).
# Modes (bench/report/aq_report.cpp): plain (plain rounding, a plain
# libjpeg-turbo bisection), main (adaptive quantisation alone), new (the
# shipped encoder: slack fill and scan choice), and the variants steer,
# tplain, chroma, qmin, psf. The summary splits the photos where the SSIM target
# decides the quality from those where the search stopped at qMin.
# Usage: tools/aq-report.sh [--modes a,b,...] [--sizes full,2048] [--presets p,...] [photo ...]
# (default modes plain,main,new; default photos: the fixture photos, four
# photos of libjxl's test data and the real camera photos of
# tools/fetch-bench-photos.sh). Not part of the test command. Photos whose
# long edge is at most 2048 appear at full size only.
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

flags=()
while [ $# -gt 1 ] && [[ $1 == --* ]]; do flags+=("$1" "$2"); shift 2; done
photos=("$@")
if [ ${#photos[@]} -eq 0 ]; then
  [ -d .fixtures/photos ] || bash tools/fetch-fixtures.sh
  bench_dir=${PLUMEO_BENCH_PHOTOS:-$root/.bench-photos}
  [ -f "$bench_dir/.complete-v1" ] || bash tools/fetch-bench-photos.sh "$bench_dir"
  shopt -s nullglob
  photos=(.fixtures/photos/*.jpg .fixtures/jxl/jxl/flower/flower.png
          .fixtures/jxl/external/wesaturate/500px/{cvo9xd_keong_macan,tmshre_riaphotographs,u76c0g_bliznaca}_srgb8.png)
  # The real ones only: Elephants is already among the fixtures, the 24 MP
  # image is an enlargement.
  for f in Dragonfly-13mp InfiniteSea-17mp Seeding-16mp Sunset-12mp Kleiber-20mp; do
    [ -f "$bench_dir/$f.jpg" ] && photos+=("$bench_dir/$f.jpg")
  done
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/aq-report.XXXXXX")
trap 'rm -rf "$out"' EXIT
build/tools/aq_report "${flags[@]}" "$out/files" "${photos[@]}" > "$out/files.tsv"

# Butteraugli of every final file against the image it was made from; about
# 0.25 GB of memory per megapixel each, so only a few at once.
jobs=${AQ_REPORT_JOBS:-3}
cut -f9,10 "$out/files.tsv" | tr '\t' '\n' | xargs -P "$jobs" -n 2 sh -c '
  r=$(butteraugli_main "$0" "$1" --pnorm 3 2>/dev/null)
  max=$(printf "%s\n" "$r" | head -n1)
  pn=$(printf "%s\n" "$r" | sed -n "s/^3-norm: //p")
  printf "%s\t%s\t%s\n" "$1" "$max" "$pn"' > "$out/ba.tsv"
[ -n "${AQ_REPORT_KEEP:-}" ] && cp "$out/files.tsv" "$out/ba.tsv" "$AQ_REPORT_KEEP/"

# files.tsv: photo size preset mode quality bytes mean worst ref file end (0 target, 1 qMin, 2 none passed)
awk -F'\t' -v targets="$(build/tools/aq_report --targets)" '
  BEGIN {
    nt = split(targets, t, " ")
    for (i = 1; i + 2 <= nt; i += 3) { tmean[t[i]] = t[i + 1]; tworst[t[i]] = t[i + 2] }
  }
  FILENAME ~ /ba.tsv$/ { ba[$1] = $2; pn[$1] = $3; next }
  # First pass over the files: which photos stopped at qMin (by the shipped
  # search when it ran, else by the first mode).
  pass == 1 {
    photo = $1 "\t" $2 "\t" $3
    if (!(photo in cls) || $4 == "new") cls[photo] = $11 == 1 ? "qMin" : ($11 == 2 ? "none" : "target")
    next
  }
  {
    if (!($4 in seenMode)) { seenMode[$4] = 1; modes[++nm] = $4 }
    rows[++nr] = $0
  }
  function median(list, count,    i, j, tmp) {
    for (i = 2; i <= count; i++) { tmp = list[i]; for (j = i - 1; j > 0 && list[j] > tmp; j--) list[j + 1] = list[j]; list[j + 1] = tmp }
    return count % 2 ? list[(count + 1) / 2] : (list[count / 2] + list[count / 2 + 1]) / 2
  }
  END {
    print "per file: photo size preset mode quality bytes meanSSIM worstSSIM butteraugli-max butteraugli-3norm class"
    for (i = 1; i <= nr; i++) {
      split(rows[i], f, "\t")
      photo = f[1] "\t" f[2] "\t" f[3]
      c = cls[photo]
      fails = (f[7] < tmean[f[3]] || f[8] < tworst[f[3]]) ? "  BELOW TARGET" : ""
      printf "%-30s %-5s %-12s %-7s q%-3d %10d  %.4f %.4f  %6.3f %6.3f  %s%s\n", f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], ba[f[10]], pn[f[10]], c, fails
      for (s = 0; s < 2; s++) {
        sz = s ? "all" : f[2]
        for (k = 0; k < 2; k++) {
          cc = k ? "all" : c
          g = sz SUBSEP f[3] SUBSEP cc
          if (!(g in seenGroup)) { seenGroup[g] = 1; groups[++ng] = g }
          n[g, f[4]]++; q[g, f[4]] += f[5]; b[g, f[4]] += f[6]; mean[g, f[4]] += f[7]; worst[g, f[4]] += f[8]
          bmax[g, f[4]] += ba[f[10]]; bpn[g, f[4]] += pn[f[10]]
          if (fails != "") below[g, f[4]]++
          bytes[g, f[4], photo] = f[6]; members[g, photo] = 1
        }
      }
    }
    print ""
    print "summary (q, SSIM of the written files and butteraugli: means; bytes: totals; \"x plain\": total"
    print "bytes against plain and the median of the per-photo ratios; below: files under a target)"
    for (gi = 1; gi <= ng; gi++) {
      g = groups[gi]; split(g, gg, SUBSEP)
      printf "\n%s, %s, %s\n", gg[1] == "all" ? "both sizes" : gg[1], gg[2], gg[3] == "all" ? "all photos" : (gg[3] == "qMin" ? "stopped at qMin" : (gg[3] == "none" ? "nothing passed (qMax)" : "target decides q"))
      printf "  %-7s %3s %6s %11s %7s %7s %6s %6s %7s %7s %7s %5s\n", "mode", "n", "q", "bytes", "mean", "worst", "BAmax", "BA3n", "xplain", "median", "xmain", "below"
      for (mi = 1; mi <= nm; mi++) {
        m = modes[mi]; if (!n[g, m]) continue
        cnt = 0; split("", ratios)
        for (pk in members) { split(pk, pp, SUBSEP); if (pp[1] SUBSEP pp[2] SUBSEP pp[3] != g) continue
          ph = pp[4]; if ((g, "plain", ph) in bytes && (g, m, ph) in bytes) ratios[++cnt] = bytes[g, m, ph] / bytes[g, "plain", ph] }
        med = cnt ? median(ratios, cnt) : 0
        printf "  %-7s %3d %6.1f %11d %7.4f %7.4f %6.3f %6.3f %7.3f %7.3f %7.3f %5d\n", m, n[g, m], q[g, m] / n[g, m], b[g, m], \
          mean[g, m] / n[g, m], worst[g, m] / n[g, m], bmax[g, m] / n[g, m], bpn[g, m] / n[g, m], \
          b[g, "plain"] ? b[g, m] / b[g, "plain"] : 0, med, b[g, "main"] ? b[g, m] / b[g, "main"] : 0, below[g, m]
      }
    }
  }' "$out/ba.tsv" pass=1 "$out/files.tsv" pass=2 "$out/files.tsv"
