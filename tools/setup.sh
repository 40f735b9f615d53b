#!/usr/bin/env bash
# Installs what building, running and testing Plumeo needs on Debian 12 (as root).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libjpeg62-turbo-dev libpng-dev libheif-dev libde265-0 libzip-dev libssl-dev
  nlohmann-json3-dev libpcre2-dev libicu-dev libhwy-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libxtst-dev libpango1.0-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-turbo-progs libimage-exiftool-perl libheif-examples
  clang-16 libclang-rt-16-dev
  chromium xvfb xauth dbus imagemagick
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm dpkg-dev wine64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may bring its own Node.js; use Debian's only when there is none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
