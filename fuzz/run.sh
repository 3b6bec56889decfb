#!/usr/bin/env bash
# Builds the decoders' fuzz target with clang's libFuzzer and runs it, seeded with the test
# fixtures (made by the default build, which it makes when they are missing) and the cases in
# tests/decoder/fuzz-cases. Usage: fuzz/run.sh [SECONDS] [extra libFuzzer options...]
#   SECONDS: how long to fuzz (default 60); 0 runs until stopped.
#   SULMARIX_FUZZ_STRICT=1 also counts a broken decoder contract as a finding.
#   At length on all cores, e.g.: fuzz/run.sh 3600 -fork=8 -ignore_crashes=1
# Findings (crash-*, timeout-*, oom-*) are written to build/fuzz/findings and make it fail;
# the corpus grows in build/fuzz/corpus from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/install-deps.sh

build=build/fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DSULMARIX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --target decoder_fuzz

fixtures=build/default/fixtures
if [ ! -f "$fixtures/ladder.wav" ]; then
    cmake --preset default >/dev/null
    cmake --build --preset default --target sulmarix_fixtures
fi
# Seeds: each fixture with the first byte that opens it under its own extension (the order of
# Extensions in DecoderFuzz.cpp), and the bad-input cases the tests keep.
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds" "$build/corpus" "$build/findings"
extensions=(mp3 wav ogg flac m4a mkv opus bin)
index_of() {
    local i
    for i in "${!extensions[@]}"; do
        [ "${extensions[$i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo 7
}
for file in "$fixtures"/* tests/decoder/fuzz-cases/*; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    extension=${name##*.}
    printf "\\$(printf '%03o' "$(index_of "$extension")")" >"$seeds/$name"
    head -c 262144 "$file" >>"$seeds/$name"
done

options=(-max_len=262144 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
    -artifact_prefix="$build/findings/")
[ "$seconds" != 0 ] && options+=(-max_total_time="$seconds")
# The fuzz target's links to its in-memory file.
export TMPDIR=$build/tmp
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/decoder_fuzz" "${options[@]}" "$@" "$build/corpus" "$seeds"
