#!/usr/bin/env bash
# Fetches the real-world test images the tests and benchmarks use into
# .fixtures/ (or $1): camera photos and JPEG variants from Debian packages,
# and ExifTool's own test images from its Debian source package. Nothing is
# installed; a private apt configuration keeps the machine's sources as they are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/.fixtures}
mkdir -p "$dest"
stamp="$dest/.complete-v1"
[ -f "$stamp" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Photos: unpack binary packages without installing them.
(cd "$work" && apt-get download mate-backgrounds libjxl-testdata >/dev/null)
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/x"; done
mkdir -p "$dest/photos" "$dest/jxl"
cp "$work"/x/usr/share/backgrounds/mate/nature/*.jpg "$dest/photos/"
cp "$work"/x/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg "$dest/photos/"
cp "$work"/x/usr/share/backgrounds/mate/desktop/GreenTraditional.jpg "$dest/photos/"
cp -r "$work"/x/usr/share/libjxl-testdata/. "$dest/jxl/"

# ExifTool's test images come with its source package.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d"
sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$apt_dir/sources.list.d/src.sources"
: > "$apt_dir/sources.list"
opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
      -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache::Archives="$apt_dir/archives"
      -o APT::Get::List-Cleanup=0)
apt-get "${opts[@]}" update >/dev/null
(cd "$work" && apt-get "${opts[@]}" source --download-only libimage-exiftool-perl >/dev/null)
tarball=$(ls "$work"/libimage-exiftool-perl_*.orig.tar.* | head -n 1)
mkdir -p "$work/et" "$dest/exiftool"
tar -xf "$tarball" -C "$work/et"
cp -r "$work"/et/*/t/images/. "$dest/exiftool/"

touch "$stamp"
echo "fixtures in $dest"
