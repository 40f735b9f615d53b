#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display inside its own D-Bus session, as the
# window tests need; the display and the session end with the command.
set -euo pipefail
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
DISPLAY=":$(cat "$work/display")" NO_AT_BRIDGE=1 XDG_CONFIG_HOME="$work/cfg" dbus-run-session -- "$@"
