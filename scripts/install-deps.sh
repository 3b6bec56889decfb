#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Installs only what is missing; runs as root or through sudo.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config
    # the formatting and static checks (scripts/check-format.sh, scripts/check-tidy.sh)
    clang-format clang-tidy-14
    # window, timer, widgets, Qt Test
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # fontconfig, read ahead of the window at start
    libfontconfig-dev
    # Qt's own texts in Russian; Qt's private headers for the window tests
    qt6-translations-l10n qt6-base-private-dev
    # decoding and sound output: libpulse for the desktop's sound server (PulseAudio, or
    # PipeWire's PulseAudio server), SDL2 where there is none
    libmpg123-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libpulse-dev
    libsdl2-dev libvorbis-dev libopusfile-dev
    # tests
    libgtest-dev
    # speech-like Ogg fixtures
    espeak-ng vorbis-tools opus-tools
    # speech-like mp3 fixtures from the encoder most mp3 files come from
    lame
    # the AMR fixtures: sox's AMR-NB encoder
    sox libsox-fmt-base libopencore-amrnb0
    # the launch benchmark watches the X server for its windows
    libxcb1-dev
    # fixtures, readable sound output and a headless display for the end-to-end tests
    ffmpeg pulseaudio pulseaudio-utils xvfb xauth fonts-dejavu-core
    # the same sound tests through PipeWire's PulseAudio server, on a session bus of their own
    # (not dbus-x11: with its dbus-launch, libdbus starts a bus for any program under an X
    # display that has none, and Qt's accessibility holds the window's start until it is up)
    pipewire pipewire-bin pipewire-pulse wireplumber dbus-daemon
    # driving and photographing the real window under Xvfb
    xdotool imagemagick
    # native Wayland: Qt's platform plugin; a headless compositor, a session bus and the
    # accessibility bus that drives the window there in the end-to-end tests
    qt6-wayland weston dbus-daemon at-spi2-core
    # the screen reader's run (scripts/orca-trial.sh): Orca, its speech server, and the
    # locale sources for the Russian locale it speaks in
    orca speech-dispatcher locales
    # a sans-serif with the widths the window's layout was made for
    fonts-liberation2
    # fuzzing the decoders: clang with libFuzzer and the sanitizers' runtime
    clang-14 libclang-rt-14-dev
    # checking the desktop entry and the file types it names
    desktop-file-utils shared-mime-info
    # speaking the sample recording (scripts/make-sample.sh)
    espeak-ng
    # checking the manual pages and the AppStream metadata
    man-db appstream
    # storage that is slow to seek, for the player's tests: a pass-through FUSE file system
    fuse3 python3-fusepy
    # the Debian package (scripts/package.sh): building it, lintian, and the desktop's default
    # application once it is installed
    debhelper lintian xdg-utils
)

bash "$(dirname "$0")/install-missing.sh" "${packages[@]}"
