#!/usr/bin/env bash
# Installs the players that bench/player/server_bench measures beside this one (Debian 12
# packages; none is a dependency of the project): mpv, VLC, GStreamer's pulsesink, ffplay.
# Installs only what is missing; runs as root or through sudo.
set -euo pipefail

packages=(mpv vlc-bin vlc-plugin-base gstreamer1.0-tools gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-pulseaudio ffmpeg)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
