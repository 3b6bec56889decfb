#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the project's own sources, one process per file on every
# core, with the default build's compile_commands.json; fails on any finding.
# Needs the default build first: its generated headers are part of what the sources include.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
database=build/default/compile_commands.json
[ -f "$database" ] || { echo "No $database: build the default preset first." >&2; exit 1; }

# The tracked sources the database compiles; generated moc, uic and rcc files stay out.
mapfile -t files < <(git ls-files -- '*.cpp' | sed "s|^|$root/|" \
    | grep -Fxf <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$database"))
[ ${#files[@]} -ne 0 ] || { echo "No project sources in $database." >&2; exit 1; }

# Headers are checked where they are ours; build/ (generated headers) is not among these.
folders='module|exercise|soundfile|decoder|player|ui|app|resources|tests|bench'
# The compile commands carry GCC's own warning options, which clang does not know. Clang's
# count of the warnings it hid (those in system and generated headers) is left out.
set +e
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" clang-tidy-14 -p build/default \
    --quiet --header-filter="^$root/($folders)/" --extra-arg=-Wno-unknown-warning-option 2>&1 \
    | grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$'
status=${PIPESTATUS[1]}
set -e
if [ "$status" -ne 0 ]; then
    echo "clang-tidy found the above (.clang-tidy says which checks run)." >&2
    exit 1
fi
