#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Arguments go to the program; with
# none it opens the sample recording, so that Старт can be pressed at once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target sulmarix
if [ $# -eq 0 ]; then
    set -- "$PWD/resources/sample/sample.mp3"
fi
exec build/default/app/sulmarix "$@"
