#!/usr/bin/env bash
# Runs a command with a private PulseAudio server whose default sink is a null sink named "cap".
# What is played can be recorded from "cap.monitor" (parec --latency-msec=10 -d cap.monitor ...).
# Usage: scripts/pulse-session.sh COMMAND [ARGS...]
set -euo pipefail

runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
export PULSE_RUNTIME_PATH=$runtime/pulse
unset PULSE_SERVER

cleanup() {
    [ -n "${keepalive:-}" ] && kill "$keepalive" 2>/dev/null || true
    pulseaudio -k 2>/dev/null || true
    rm -rf "$runtime"
}
trap cleanup EXIT

pulseaudio -n --daemonize=yes --exit-idle-time=-1 --system=false --use-pid-file=yes \
    --load="module-null-sink sink_name=cap rate=48000 channels=2" \
    --load=module-native-protocol-unix --log-target=file:"$runtime/pulse.log" 2>/dev/null

for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.05
done
pactl set-default-sink cap

# An idle null sink renders far ahead and bunches a new stream's start; a low-latency client
# connected all the time keeps it in step with the clock.
pacat --playback --latency-msec=10 -d cap --raw --format=s16le --rate=48000 --channels=2 \
    </dev/zero &
keepalive=$!
for _ in $(seq 100); do
    [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && break
    sleep 0.05
done
sleep 1

"$@"
