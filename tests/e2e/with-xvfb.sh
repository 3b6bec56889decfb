#!/usr/bin/env bash
# Runs a command against a private X server (Xvfb) on a display number of its own choosing,
# so that tests running in parallel never share one. Usage: with-xvfb.sh COMMAND [ARGS...]
# XVFB_SCREEN sets the screen's size and depth (default 1024x768x24).
set -euo pipefail

runtime=$(mktemp -d)
cleanup() {
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT

mkfifo "$runtime/display"
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp -noreset 3>"$runtime/display" \
    >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
read -r number <"$runtime/display"
export DISPLAY=:$number
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

"$@"
