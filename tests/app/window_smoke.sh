#!/usr/bin/env bash
# The real window: starts the shipped program under Xvfb in its own D-Bus
# session, waits until the page has called the host (CarregarPreferencias
# creates the "Plumeo" configuration folder), takes a screenshot and checks
# that the page is shown: a dark window with the page's accent colour when
# the real page is embedded, not a blank or error page. Also checks the
# "Erro: " line when no display can be opened.
# Usage: window_smoke.sh PLUMEO_BINARY ARTIFACT_DIR PAGE_BUILT(0|1)
set -euo pipefail
bin=$1
artifacts=$2
page_built=$3
mkdir -p "$artifacts"
work=$(mktemp -d)
xvfb_pid=""
session_pid=""
cleanup() {
  if [ -n "$session_pid" ]; then
    app_pid=$(pgrep -P "$session_pid" -x plumeo || true)
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$session_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$session_pid" 2>/dev/null || true
  fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Without a display the program says why on stderr and ends with status 1.
status=0
err=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$work/cfg0" "$bin" 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status without a display"; exit 1; }
case "$err" in
  "Erro: "*) echo "ok: $err" ;;
  *) echo "FAIL: expected an 'Erro: ' line, got: $err"; exit 1 ;;
esac

Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"

mkdir -p "$work/cfg" "$work/tmp"
DISPLAY=$display NO_AT_BRIDGE=1 XDG_CONFIG_HOME="$work/cfg" TMPDIR="$work/tmp" \
  dbus-run-session -- "$bin" >"$work/app.log" 2>&1 &
session_pid=$!

for _ in $(seq 1 300); do
  [ -d "$work/cfg/Plumeo" ] && break
  kill -0 "$session_pid" 2>/dev/null || { echo "FAIL: the program ended"; cat "$work/app.log"; exit 1; }
  sleep 0.1
done
[ -d "$work/cfg/Plumeo" ] || { echo "FAIL: the page never called the host"; exit 1; }
if [ "$page_built" = 1 ]; then
  # The page writes its merged preferences back 400 ms after start-up.
  for _ in $(seq 1 100); do [ -s "$work/cfg/Plumeo/preferencias.json" ] && break; sleep 0.1; done
  [ -s "$work/cfg/Plumeo/preferencias.json" ] || { echo "FAIL: no preferences saved by the page"; exit 1; }
  echo "ok: page saved $(wc -c <"$work/cfg/Plumeo/preferencias.json") bytes of preferences"
fi
# The window (1280x820 at the origin: no window manager) must be dark and
# not uniform; the real page also shows its accent colour #3ddc97. The page
# may still be drawing: screenshots are taken until it shows, for at most
# ten seconds.
shot="$artifacts/window-smoke.png"
window="$work/window.png"
measure() {
  DISPLAY=$display import -window root "$shot"
  convert "$shot" -crop 1280x820+0+0 +repage "$window"
  mean=$(convert "$window" -colorspace Gray -format '%[fx:mean]' info:)
  spread=$(convert "$window" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  accent=$(convert "$window" -fuzz 12% -fill black +opaque '#3ddc97' -fill white -opaque '#3ddc97' \
    -colorspace Gray -format '%[fx:mean*w*h]' info:)
}
shown() {
  awk -v m="$mean" -v s="$spread" -v a="$accent" -v p="$page_built" \
    'BEGIN { exit !(m < 0.3 && s > 0.01 && (p != 1 || a > 50)) }'
}
for _ in $(seq 1 50); do
  measure
  shown && break
  sleep 0.2
done
echo "window: mean $mean, spread $spread, accent pixels $accent, screenshot $shot"
awk -v m="$mean" 'BEGIN { exit !(m < 0.3) }' || { echo "FAIL: the window is not the dark page"; exit 1; }
awk -v s="$spread" 'BEGIN { exit !(s > 0.01) }' || { echo "FAIL: the window is blank"; exit 1; }
if [ "$page_built" = 1 ]; then
  awk -v a="$accent" 'BEGIN { exit !(a > 50) }' || { echo "FAIL: no accent colour: not the page"; exit 1; }
fi
echo "window smoke test passed"
