#!/usr/bin/env bash
# Prints every benchmark's figures in one go, each beside its reference measured in the same
# run: the decoder (the mp3 open against a walk over the frame headers, Ogg lengths against the
# reference decoders and ffprobe, seeks against a straight decode), the player's wake-ups and
# CPU beside mpv's (through SDL's dummy driver, then through private PulseAudio and PipeWire
# servers, each with and without a keep-alive client beside it), the player with each server's
# daemons beside mpv, VLC, GStreamer and ffplay and its first sample at the server, the launch against a minimal Qt
# Widgets window (under Xvfb), the window's own costs (the open of real files through it beside
# the decoder's own open) and its memory over many opens in a row. The load benchmark keeps every
# core busy and writes up to 1 GiB at a time into TMPDIR for about two minutes.
#
# Usage: bash bench/run.sh [BUILD_DIR]   (default build/default, built with the default preset)
# The first run makes the long files once into BUILD_DIR/bench-data (a few minutes). mpv is not
# a dependency of the project, nor are the other peers (bench/install-peers.sh installs them):
# without one its column is left out, and said so.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
bench=$build/bench
book=$build/bench-data/audiobook-3h-cbr128.mp3

section() { printf '\n===== %s\n\n' "$1"; }

section "decoder: $bench/decoder/decoder_bench"
"$bench/decoder/decoder_bench"

section "player, SDL's dummy driver: $bench/player/player_bench FILE"
"$bench/player/player_bench" "$book"

# Through each sound server twice: beside the 10-ms keep-alive client that the tests use, and
# plain (--plain), as on a desktop where nothing else plays; the keep-alive changes how often the
# server wakes its clients.
for server in "" --pipewire; do
    for plain in "" --plain; do
        name=$([ -n "$server" ] && echo PipeWire || echo PulseAudio)
        [ -z "$plain" ] || name="$name, plain server"
        section "player, $name: SDL_AUDIODRIVER=pulseaudio scripts/pulse-session.sh $server $plain $bench/player/player_bench FILE"
        # shellcheck disable=SC2086 # the empty options are left out
        SDL_AUDIODRIVER=pulseaudio bash scripts/pulse-session.sh $server $plain \
            "$bench/player/player_bench" "$book"
    done
done

# The player as each server sees it, beside the peers installed (bash bench/install-peers.sh),
# all playing the benchmark's own three-hour speech mp3: wake-ups and CPU with the server's
# daemons, the first sample at the sink's monitor, a peer's latency beside it.
for server in "" --pipewire; do
    name=$([ -n "$server" ] && echo PipeWire || echo PulseAudio)
    section "player and server, $name: scripts/pulse-session.sh --plain $server $bench/player/server_bench \"\" 5"
    # shellcheck disable=SC2086 # the empty option is left out
    bash scripts/pulse-session.sh --plain $server "$bench/player/server_bench" "" 5
done

section "player under load: $bench/player/player_load_bench"
"$bench/player/player_load_bench"

section "launch: tests/e2e/with-xvfb.sh $bench/launch/launch_bench"
bash tests/e2e/with-xvfb.sh "$bench/launch/launch_bench"

section "window: $bench/window/window_bench"
"$bench/window/window_bench"

section "250 opens in a row, PulseAudio: SDL_AUDIODRIVER=pulseaudio scripts/pulse-session.sh $bench/window/open_repeat_bench 250 FILE"
SDL_AUDIODRIVER=pulseaudio bash scripts/pulse-session.sh "$bench/window/open_repeat_bench" 250 "$book"

section "open of files that are no sound: $bench/decoder/open_bound_bench"
"$bench/decoder/open_bound_bench"
