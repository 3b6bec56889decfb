#!/usr/bin/env bash
# Runs a command with a private PulseAudio server whose default sink is a null sink named "cap".
# What is played can be recorded from "cap.monitor" (parec --latency-msec=10 -d cap.monitor ...).
# Usage: scripts/pulse-session.sh COMMAND [ARGS...]
#
# Inside the session, SULMARIX_PULSE_SESSION names this script, so that a test can take the
# server away and bring it back as a crash and a restart would:
#   bash "$SULMARIX_PULSE_SESSION" --stop-server     (returns once the server is gone)
#   bash "$SULMARIX_PULSE_SESSION" --start-server    (returns once it plays steadily again)
set -euo pipefail

start_server() {
    pulseaudio -n --daemonize=yes --exit-idle-time=-1 --system=false --use-pid-file=yes \
        --load="module-null-sink sink_name=cap rate=48000 channels=2" \
        --load=module-native-protocol-unix --log-target=file:"$XDG_RUNTIME_DIR/pulse.log" \
        2>/dev/null

    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.05
    done
    pactl set-default-sink cap

    # An idle null sink renders far ahead and bunches a new stream's start; a low-latency client
    # connected all the time keeps it in step with the clock. It ends with its server.
    pacat --playback --latency-msec=10 -d cap --raw --format=s16le --rate=48000 --channels=2 \
        </dev/zero >/dev/null 2>&1 &
    echo $! >"$XDG_RUNTIME_DIR/keepalive.pid"
    for _ in $(seq 100); do
        [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break
        sleep 0.05
    done
    sleep 1
}

stop_server() {
    pulseaudio -k 2>/dev/null || true
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 || break
        sleep 0.05
    done
    if [ -f "$XDG_RUNTIME_DIR/keepalive.pid" ]; then
        kill "$(cat "$XDG_RUNTIME_DIR/keepalive.pid")" 2>/dev/null || true
        rm -f "$XDG_RUNTIME_DIR/keepalive.pid"
    fi
}

case "${1:-}" in
--stop-server | --start-server)
    if [ -z "${SULMARIX_PULSE_SESSION:-}" ]; then
        echo "$1 works only inside a session of this script" >&2
        exit 2
    fi
    if [ "$1" = --stop-server ]; then stop_server; else start_server; fi
    exit 0
    ;;
esac

runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
export PULSE_RUNTIME_PATH=$runtime/pulse
unset PULSE_SERVER
SULMARIX_PULSE_SESSION=$(realpath "$0")
export SULMARIX_PULSE_SESSION

cleanup() {
    stop_server
    rm -rf "$runtime"
}
trap cleanup EXIT

start_server
"$@"
