#!/usr/bin/env bash
# Installs the players that bench/player/server_bench measures beside this one (Debian 12
# packages; none is a dependency of the project): mpv, VLC, GStreamer's pulsesink, ffplay.
# Installs only what is missing; runs as root or through sudo.
set -euo pipefail

packages=(mpv vlc-bin vlc-plugin-base gstreamer1.0-tools gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-pulseaudio ffmpeg)

bash "$(dirname "$0")/../scripts/install-missing.sh" "${packages[@]}"
