#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Usage: scripts/test.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bash scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
# Every test named the same at every build, so that -R and --rerun-failed find it again.
bash scripts/check-test-names.sh "$preset"
ctest --preset "$preset" -j "$(nproc)" && exit 0
# LeakSanitizer's own tracer now and then crashes as a process exits, after everything in it
# passed: "Tracer caught signal 11", a fault of the sanitizer runtime, not a leak report. Tests
# that failed only so run once more; any other failure stands.
temporary=build/$preset/Testing/Temporary
while IFS= read -r failed; do
    output=$(awk -v name="${failed#*:}" '
        /^[0-9]+\/[0-9]+ Test: / { t = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", t); inside = t == name; next }
        inside && / end time: / { inside = 0 }
        inside { print }' "$temporary/LastTest.log")
    grep -q "Tracer caught signal" <<<"$output" || exit 1
    ! grep -q "detected memory leaks\|^FAIL!\|\[  FAILED  \]" <<<"$output" || exit 1
done <"$temporary/LastTestsFailed.log"
echo "Only LeakSanitizer's tracer failed; those tests once more:"
ctest --preset "$preset" --rerun-failed
