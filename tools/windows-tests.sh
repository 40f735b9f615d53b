#!/usr/bin/env bash
# Cross-builds the engine, plumeo-cli.exe and their Windows test programs
# (build-windows/) and runs the tests under wine64 in a fresh Wine prefix.
# Then plumeo-cli.exe and the Linux plumeo-cli (build/, already built) make
# the same photos with the same settings, and the outputs must be the same
# bytes. Prints both batch times and their ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
bash tools/windows-configure.sh
cmake --build build-windows -j "$jobs"

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
# The prefix's wineserver ends with it: no process is left behind.
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX" "${work:-}"' EXIT
# One wineserver for the whole run, so no program starts while an idle one
# is shutting down; the first program creates the prefix.
/usr/lib/wine/wineserver -p
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 || true
(cd build-windows && ctest -j "$jobs" --output-on-failure --timeout 600 -L windows)

# Same photos (JPEG, PNG, HEIC), same settings, both builds: the JPEGs must
# be identical and named alike.
work=$(mktemp -d)
src="$work/Fotos São João"
mkdir -p "$src"
fixtures=${PLUMEO_FIXTURES_DIR:-$root/.fixtures}
photos=()
while read -r f; do cp "$fixtures/photos/$f" "$src/"; photos+=("$src/$f"); done < <(ls "$fixtures/photos" | head -n 3)
# A PNG and a HEIC (made here by Debian's heif-enc, the Windows libheif
# decodes only) whose names differ only in case and extension.
first=$(ls "$fixtures/photos" | head -n 1)
convert "$fixtures/photos/$first" -resize 640x "$src/img_1.png"
heif-enc -q 70 "$src/img_1.png" -o "$src/IMG_1.HEIC" >/dev/null
photos+=("$src/IMG_1.HEIC" "$src/img_1.png")
t0=$(date +%s.%N)
build/cli/plumeo-cli --json --out "$work/linux" "${photos[@]}" > "$work/linux.json"
t1=$(date +%s.%N)
/usr/lib/wine/wine64 build-windows/cli/plumeo-cli.exe --json --out "$work/windows" "${photos[@]}" > "$work/windows.json"
t2=$(date +%s.%N)
# Which of two photos with clashing names gets the plain name depends on
# which finishes first, so names are compared ignoring case and the outputs
# as a set of contents.
digests() { (cd "$1" && sha256sum ./*.jpg | cut -d' ' -f1 | sort); }
names() { ls "$1" | tr '[:upper:]' '[:lower:]' | sort; }
n=$(ls "$work/linux"/*.jpg | wc -l)
[ "$n" -gt 0 ] || { echo "windows-tests: the Linux batch wrote nothing" >&2; exit 1; }
[ "$(names "$work/windows")" = "$(names "$work/linux")" ] || { echo "windows-tests: the batches wrote different names" >&2; exit 1; }
[ "$(digests "$work/windows")" = "$(digests "$work/linux")" ] || { echo "windows-tests: the JPEGs differ" >&2; exit 1; }
# The same fields in both streams, and every path in the Windows one written
# with Windows' own separator.
keys() { grep -o '"[A-Za-z]*":' "$1" | sort -u; }
[ "$(keys "$work/windows.json")" = "$(keys "$work/linux.json")" ] || { echo "windows-tests: the --json fields differ" >&2; exit 1; }
if grep -o '"\(path\|outputDir\)":"[^"]*"' "$work/windows.json" | grep -q /; then
  echo "windows-tests: a Windows event path holds a \"/\"" >&2; exit 1
fi
# On a terminal Wine gives the program a console, which shows escape
# sequences as text: the progress bar must not leave any there (it falls
# back to plain lines where the console does not act on them). Wine's own
# cursor and colour sequences are taken out before looking.
SHELL=/bin/bash script -qfec "/usr/lib/wine/wine64 build-windows/cli/plumeo-cli.exe --out $(printf %q "$work/tty") $(printf %q "$src")" \
  /dev/null > "$work/tty.txt" || { echo "windows-tests: the batch on a terminal failed" >&2; exit 1; }
perl -pe 's/\e\[[0-9;?]*[A-Za-z]//g' "$work/tty.txt" > "$work/tty-text.txt"
# (Wine draws a space as a cursor move.)
tr -d ' ' < "$work/tty-text.txt" | grep -q "arquivosgravados" || { echo "windows-tests: no summary on the terminal" >&2; exit 1; }
if grep -q $'\e' "$work/tty-text.txt"; then
  echo "windows-tests: escape sequences shown as text on the terminal" >&2; exit 1
fi
awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$n" 'BEGIN {
  printf "windows-tests: %d identical JPEGs; batch %.2f s Linux, %.2f s Windows under Wine (%.2fx)\n", n, b - a, c - b, (c - b) / (b - a) }'
