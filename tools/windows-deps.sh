#!/usr/bin/env bash
# Builds the third-party libraries of the Windows cross build (static, 64-bit,
# MinGW-w64) from their Debian source packages into a prefix outside the
# source tree, and prints that prefix on its last line. The prefix is keyed by
# the source versions, the compiler and this script with the toolchain file,
# and reused when a finished one exists. Only the libraries are built: no
# tools, tests or documentation. A private apt configuration fetches the
# sources; the machine's own apt sources stay as they are.
#
#   tools/windows-deps.sh [CACHE_DIR]     (default ~/.cache/plumeo-windows-deps)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/plumeo-windows-deps}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${JOBS:-$(nproc)}
sysroot=/usr/x86_64-w64-mingw32

# Source package names, in the order their builds may start.
packages=(libjpeg-turbo libpng1.6 libde265 libzip pcre2 highway googletest nlohmann-json3 libheif)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d"
sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$apt_dir/sources.list.d/src.sources"
: > "$apt_dir/sources.list"
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache::Archives="$apt_dir/archives"
          -o APT::Get::List-Cleanup=0)
apt-get "${apt_opts[@]}" update >/dev/null 2>&1 || { echo "windows-deps: apt-get update failed" >&2; exit 1; }

# Every version the sources offer, newest first, per package.
versions() {
  apt-cache "${apt_opts[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -u |
    while read -r v; do echo "$v"; done | sort -r -V
}
listing=""
for p in "${packages[@]}"; do listing+="$p $(versions "$p" | tr '\n' ' ')"$'\n'; done
key=$( { echo "$listing"; x86_64-w64-mingw32-g++-posix --version | head -n 1; nasm -v;
         cat "$0" "$toolchain"; } | sha256sum | cut -c1-16)
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

# Newest version that can be downloaded (a security update's source may be
# missing from the mirror while its listing is there).
fetch() {  # package
  local p=$1 v
  mkdir -p "$work/src/$p"
  for v in $(versions "$p"); do
    if (cd "$work/src/$p" && apt-get "${apt_opts[@]}" source --download-only "$p=$v" >/dev/null 2>&1); then
      (cd "$work/src/$p" && dpkg-source -x ./*.dsc tree >/dev/null 2>&1)
      echo "$p $v" >> "$work/versions"
      return 0
    fi
    rm -f "$work/src/$p"/*
  done
  echo "windows-deps: no source of $p could be downloaded" >&2
  return 1
}
for p in "${packages[@]}"; do fetch "$p"; done

# Installed in place; the stamp written last marks the prefix complete.
stage=$prefix
rm -rf "$stage"
mkdir -p "$stage" "$work/logs"
configure() {  # package options...
  local p=$1; shift
  cmake -S "$work/src/$p/tree" -B "$work/build/$p" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPLUMEO_WINDOWS_PREFIX="$stage" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
}
build() {  # package [targets...]
  local p=$1; shift
  cmake --build "$work/build/$p" -j "$jobs" ${1:+--target "$@"}
}

# Each builder logs to its own file; the independent ones run side by side.
build_jpeg() {
  configure libjpeg-turbo -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON
  build libjpeg-turbo jpeg-static
  local b=$work/build/libjpeg-turbo s=$work/src/libjpeg-turbo/tree
  mkdir -p "$stage/lib/pkgconfig" "$stage/include"
  cp "$b/libjpeg.a" "$stage/lib/"
  cp "$b/jconfig.h" "$s/jpeglib.h" "$s/jmorecfg.h" "$s/jerror.h" "$s/jpegint.h" "$stage/include/"
  printf '%s\n' "prefix=$stage" 'Name: libjpeg' 'Description: libjpeg-turbo' \
    "Version: $(sed -n 's/^libjpeg-turbo //p' "$work/versions")" \
    'Libs: -L${prefix}/lib -ljpeg' 'Cflags: -I${prefix}/include' > "$stage/lib/pkgconfig/libjpeg.pc"
}
build_png() {
  configure libpng1.6 -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include"
  build libpng1.6
  cmake --install "$work/build/libpng1.6" >/dev/null
}
build_de265() {
  configure libde265 -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
  build libde265
  cmake --install "$work/build/libde265" >/dev/null
}
build_heif() {
  configure libheif -DWITH_EXAMPLES=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_LIBDE265=ON \
    -DWITH_X265=OFF -DWITH_DAV1D=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF \
    -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF -DWITH_FUZZERS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GdkPixbuf=ON \
    -DCMAKE_CXX_FLAGS="-DLIBDE265_STATIC_BUILD"
  build libheif
  cmake --install "$work/build/libheif" >/dev/null
}
build_zip() {
  configure libzip -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include"
  build libzip
  cmake --install "$work/build/libzip" >/dev/null
}
build_pcre2() {
  configure pcre2 -DBUILD_STATIC_LIBS=ON -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF \
    -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=ON
  build pcre2
  cmake --install "$work/build/pcre2" >/dev/null
}
build_hwy() {
  configure highway -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_CONTRIB=OFF \
    -DHWY_FORCE_STATIC_LIBS=ON
  build highway
  cmake --install "$work/build/highway" >/dev/null
}
build_gtest() {
  configure googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  build googletest
  cmake --install "$work/build/googletest" >/dev/null
}
build_json() {  # headers only
  configure nlohmann-json3 -DJSON_BuildTests=OFF -DJSON_Install=ON
  cmake --install "$work/build/nlohmann-json3" >/dev/null
}

run() {  # name: runs build_NAME with its log, reports failure with the log's end
  if ! "build_$1" > "$work/logs/$1.log" 2>&1; then
    echo "windows-deps: building $1 failed:" >&2
    tail -n 30 "$work/logs/$1.log" >&2
    return 1
  fi
}
pids=()
for n in jpeg png zip pcre2 hwy gtest json; do run "$n" & pids+=($!); done
{ run de265 && run heif; } & pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || { rm -rf "$stage"; exit 1; }

rm -rf "$stage/share/doc" "$stage/share/man" "$stage/share/thumbnailers" "$stage/man" "$stage/bin"
cp "$work/versions" "$stage/versions"
touch "$stage/.complete"
echo "$prefix"
