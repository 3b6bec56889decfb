#!/usr/bin/env bash
# Runs a command against a private Wayland compositor (weston's headless backend) and a private
# D-Bus session bus with its accessibility bus, so that tests running in parallel never share
# one. DISPLAY is unset: Qt cannot fall back to X, the program runs on Wayland or not at all.
# The window is driven over AT-SPI, which lives on the session bus, not on the display.
# Usage: with-weston.sh COMMAND [ARGS...]
# WESTON_SCALE sets the output's scale (default 1), WESTON_SIZE its size (default 1280x900).
set -euo pipefail

runtime=$(mktemp -d)
chmod 700 "$runtime"
cleanup() {
    [ -n "${weston:-}" ] && kill "$weston" 2>/dev/null && wait "$weston" 2>/dev/null || true
    [ -n "${bus:-}" ] && kill "$bus" 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT

# A runtime folder of our own unless a session around us (scripts/pulse-session.sh) made one:
# its sound server's socket lives there.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    export XDG_RUNTIME_DIR=$runtime
fi
unset DISPLAY

# The session bus; the accessibility bus is started on it on demand.
exec 4>"$runtime/bus"
dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 5>"$runtime/bus.pid" \
    2>"$runtime/dbus.log"
bus=$(cat "$runtime/bus.pid")
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$runtime/bus")
export DBUS_SESSION_BUS_ADDRESS

socket=wayland-test-$$
size=${WESTON_SIZE:-1280x900}
weston --backend=headless-backend.so --socket="$socket" --width="${size%x*}" \
    --height="${size#*x}" --scale="${WESTON_SCALE:-1}" --no-config --idle-time=0 \
    >"$runtime/weston.log" 2>&1 &
weston=$!
for _ in $(seq 200); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    kill -0 "$weston" 2>/dev/null || break
    sleep 0.05
done
if [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
    echo "weston did not start:" >&2
    cat "$runtime/weston.log" >&2
    exit 1
fi
export WAYLAND_DISPLAY=$socket
export QT_QPA_PLATFORM=wayland
# The headless backend has no seat: Qt's Wayland input method would look for the seat's text
# input at the first key an edit gets, and crash. The compose input context, as under X, needs
# none.
export QT_IM_MODULE=compose
# The headless backend renders nothing and offers no GPU buffers: Qt's hardware buffer
# integration (Mesa's EGL) is left out, and the widgets draw into shared memory as they do on
# any compositor.
export QT_WAYLAND_DISABLE_HW_INTEGRATION=1
# Qt's accessibility bridge answers without a screen reader having asked for it.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

"$@"
