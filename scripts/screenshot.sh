#!/usr/bin/env bash
# Renders the main window on a private X server (Xvfb) to a PNG, as it looks right after start.
# Usage: scripts/screenshot.sh [OUTPUT.png] [SULMARIX_EXECUTABLE]
#   defaults: docs/window.png and build/default/app/sulmarix (built first when missing)
# At another scale, e.g. 200 %: QT_SCALE_FACTOR=2 scripts/screenshot.sh docs/window@2x.png
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/window.png}")
exe=${2:-build/default/app/sulmarix}
if [ ! -x "$exe" ]; then
    bash scripts/install-deps.sh
    cmake --preset default
    cmake --build --preset default --target sulmarix
fi
exe=$(realpath "$exe")
mkdir -p "$(dirname "$out")"

shoot() {
    # No sound is needed for a picture.
    SDL_AUDIODRIVER=dummy "$exe" &
    local program=$!
    local window
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^SULMARIX$' | head -n 1)
    sleep 1 # let it paint
    import -window "$window" "$out"
    kill "$program"
    wait "$program" 2>/dev/null || true
}
export -f shoot
export exe out
# Room for the window at twice its size.
XVFB_SCREEN=2048x1536x24 bash tests/e2e/with-xvfb.sh bash -c shoot
echo "$out"
