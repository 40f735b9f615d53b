#!/usr/bin/env bash
# Builds the benchmark photo set in .bench-photos/ (or $1): real camera
# photographs of 12 to 21 MP taken from Debian's wallpaper packages
# (unpacked, not installed), plus one 24 MP image made from the largest of
# them by a Lanczos-3 enlargement with vips, since no package ships a real
# 24 MP photo. Also lists them in photos.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/.bench-photos}
stamp="$dest/.complete-v1"
[ -f "$stamp" ] && exit 0

if ! command -v vips >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends libvips-tools
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt-get download runs as _apt
(cd "$work" && apt-get download lomiri-wallpapers-16.04 lomiri-wallpapers-20.04 mate-backgrounds >/dev/null)
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/x"; done

mkdir -p "$dest"
b="$work/x/usr/share/backgrounds"
cp "$b/Kleiber_by_Lukas_Baubkus.jpg" "$dest/Kleiber-20mp.jpg"          # 6028x3391
cp "$b/Infinite-Sea_by_Aury88.jpg" "$dest/InfiniteSea-17mp.jpg"       # 4096x4096
cp "$b/seeding_by_Clements_Engelhardt.jpg" "$dest/Seeding-16mp.jpg"   # 5312x2988
cp "$b/Dragonfly_by_Bolly.jpg" "$dest/Dragonfly-13mp.jpg"             # 4224x3168
cp "$b/sunset_by_Aitzol_Berasategi.jpg" "$dest/Sunset-12mp.jpg"       # 4272x2848
cp "$b/mate/abstract/Elephants_5640x3172.jpg" "$dest/Elephants-18mp.jpg"

# 6028x3391 enlarged by 1.0836 gives 6532x3675 = 24.0 MP.
vips resize "$dest/Kleiber-20mp.jpg" "$dest/Kleiber-24mp.jpg[Q=92]" 1.0836 --kernel lanczos3
(cd "$dest" && for f in *.jpg; do echo "$f $(vipsheader -f width "$f")x$(vipsheader -f height "$f")"; done) > "$dest/photos.txt"
touch "$stamp"
cat "$dest/photos.txt"
