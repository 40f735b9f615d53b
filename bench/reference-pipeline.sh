#!/usr/bin/env bash
# The reference pipeline batch_bench compares plumeo-cli with, for one photo:
# libjpeg-turbo's djpeg, then a bisection over the "alta" qualities 72..95
# with cjpeg (optimised, 4:2:0) where a quality passes when the engine's SSIM
# (ssim_tool: mean >= 0.982 and worst 2% >= 0.85) holds, then the final
# progressive cjpeg encoding. Prints "quality bytes".
# Usage: reference-pipeline.sh SSIM_TOOL PHOTO OUTDIR
set -euo pipefail
tool=$1 photo=$2 out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
djpeg -ppm "$photo" > "$work/src.ppm"
passes() {
  cjpeg -quality "$1" -optimize -sample 2x2 "$work/src.ppm" > "$work/test.jpg"
  read -r mean worst < <("$tool" "$work/src.ppm" "$work/test.jpg")
  awk -v m="$mean" -v w="$worst" 'BEGIN { exit !(m >= 0.982 && w >= 0.85) }'
}
lo=72 hi=95
while [ "$lo" -lt "$hi" ]; do
  mid=$(( (lo + hi) / 2 ))
  if passes "$mid"; then hi=$mid; else lo=$(( mid + 1 )); fi
done
name=$(basename "$photo")
cjpeg -quality "$lo" -optimize -progressive -sample 2x2 "$work/src.ppm" > "$out/$name"
echo "$lo $(stat -c %s "$out/$name")"
