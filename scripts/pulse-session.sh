#!/usr/bin/env bash
# Runs a command with a private sound server whose default sink is a null sink named "cap": a
# PulseAudio server, or with --pipewire PipeWire with its PulseAudio server (pipewire-pulse and
# wireplumber, on a D-Bus session bus of its own), as Debian's GNOME desktop plays through. What
# is played can be recorded from "cap.monitor" (parec --latency-msec=10 -d cap.monitor ...).
# With --plain, no keep-alive client is started beside the command (see start_server).
# Usage: scripts/pulse-session.sh [--pipewire] [--plain] COMMAND [ARGS...]
#
# Inside the session, SULMARIX_PULSE_SESSION names this script, so that a test can take the
# server away and bring it back as a crash and a restart would:
#   bash "$SULMARIX_PULSE_SESSION" --stop-server     (returns once the server is gone)
#   bash "$SULMARIX_PULSE_SESSION" --start-server    (returns once it plays steadily again)
set -euo pipefail

# Starts a daemon of PipeWire's in the background and keeps its id for stop_server.
start_daemon() {
    "$1" >>"$XDG_RUNTIME_DIR/$1.log" 2>&1 &
    echo $! >"$XDG_RUNTIME_DIR/$1.pid"
}

# Waits up to ten seconds for the session's PulseAudio server (PipeWire's, with `pipewire`) to
# answer; fails if it does not. A PulseAudio server of another session would pass for it.
server_answers() {
    local name=${1:-}
    for _ in $(seq 200); do
        pactl info 2>/dev/null | grep -q "^Server Name: .*$name" && return 0
        sleep 0.05
    done
    return 1
}

start_pipewire() {
    start_daemon pipewire
    for _ in $(seq 100); do
        [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
        sleep 0.05
    done
    start_daemon wireplumber
    start_daemon pipewire-pulse
}

start_server() {
    if [ "$SULMARIX_SOUND_SERVER" = pipewire ]; then
        start_pipewire
        # Now and then PipeWire's PulseAudio server never answers (seen once in a whole run of
        # the sanitizer tests): the daemons are started once more before the session gives up.
        if ! server_answers PipeWire; then
            stop_server
            start_pipewire
            if ! server_answers PipeWire; then
                echo "PipeWire's PulseAudio server did not start" >&2
                tail -n 20 "$XDG_RUNTIME_DIR"/pipewire*.log "$XDG_RUNTIME_DIR"/wireplumber.log >&2 ||
                    true
                exit 1
            fi
        fi
        # Refused ("Not supported") while the session manager is still coming up: tried again.
        for _ in $(seq 100); do
            pactl load-module module-null-sink sink_name=cap rate=48000 channels=2 \
                >/dev/null 2>&1 && break
            sleep 0.05
        done
        for _ in $(seq 100); do
            pactl list short sinks 2>/dev/null | grep -q $'\tcap\t' && break
            sleep 0.05
        done
    else
        pulseaudio -n --daemonize=yes --exit-idle-time=-1 --system=false --use-pid-file=yes \
            --load="module-null-sink sink_name=cap rate=48000 channels=2" \
            --load=module-native-protocol-unix --log-target=file:"$XDG_RUNTIME_DIR/pulse.log" \
            2>/dev/null
        server_answers || true
    fi
    pactl set-default-sink cap

    [ "$SULMARIX_SOUND_SERVER_PLAIN" = 1 ] && return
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
    if [ "$SULMARIX_SOUND_SERVER" = pipewire ]; then
        for daemon in pipewire-pulse wireplumber pipewire; do
            if [ -f "$XDG_RUNTIME_DIR/$daemon.pid" ]; then
                pid=$(cat "$XDG_RUNTIME_DIR/$daemon.pid")
                kill "$pid" 2>/dev/null || true
                # Gone before the next one starts: a PipeWire still shutting down holds its
                # socket's lock, and the new one would not start.
                for _ in $(seq 200); do
                    kill -0 "$pid" 2>/dev/null || break
                    sleep 0.05
                done
                rm -f "$XDG_RUNTIME_DIR/$daemon.pid"
            fi
        done
    else
        pulseaudio -k 2>/dev/null || true
    fi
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

export SULMARIX_SOUND_SERVER=pulseaudio SULMARIX_SOUND_SERVER_PLAIN=0
while :; do
    case "${1:-}" in
    --pipewire) SULMARIX_SOUND_SERVER=pipewire ;;
    --plain) SULMARIX_SOUND_SERVER_PLAIN=1 ;;
    *) break ;;
    esac
    shift
done

runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
export PULSE_RUNTIME_PATH=$runtime/pulse
unset PULSE_SERVER
SULMARIX_PULSE_SESSION=$(realpath "$0")
export SULMARIX_PULSE_SESSION

bus_pid=
cleanup() {
    stop_server
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT

if [ "$SULMARIX_SOUND_SERVER" = pipewire ]; then
    # wireplumber wants a session bus; one of the session's own, ended with it.
    dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 \
        4>"$runtime/bus" 5>"$runtime/bus.pid" 2>"$runtime/dbus.log"
    bus_pid=$(cat "$runtime/bus.pid")
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$runtime/bus")
    export DBUS_SESSION_BUS_ADDRESS
fi

start_server
"$@"
