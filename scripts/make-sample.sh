#!/usr/bin/env bash
# Makes the sample recording that ships with the program: the English text of
# resources/sample/sample.txt (our own wording) spoken by espeak-ng, as a small mono mp3.
# Usage: scripts/make-sample.sh [OUTPUT.mp3]   (default: resources/sample/sample.mp3)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-resources/sample/sample.mp3}
for tool in espeak-ng ffmpeg; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# British English at a learner's pace, with a clear pause between sentences.
espeak-ng -v en-gb -s 135 -g 4 -w "$work/speech.wav" -f resources/sample/sample.txt
# 22050 Hz mono at 32 kbit/s: speech stays clear and the file small. No tags that name a
# tool or a date, so the same text makes the same file.
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/speech.wav" \
    -map_metadata -1 -fflags +bitexact -flags:a +bitexact \
    -ac 1 -ar 22050 -c:a libmp3lame -b:a 32k "$work/sample.mp3"
mv "$work/sample.mp3" "$out"
ffprobe -v error -show_entries format=duration -of csv=p=0 "$out" | xargs printf '%s: %.1f s\n' "$out"
