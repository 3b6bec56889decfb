#!/usr/bin/env bash
# Checks that every test CTest lists has a name that stays the same from one build to the next,
# so that `ctest -R NAME` and `ctest --rerun-failed` find it again: no printed bytes or
# addresses, no blanks, no name twice, no program left unlisted. Usage: scripts/check-test-names.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
names=$(ctest --preset "$preset" -N | sed -n 's/^ *Test *#[0-9]*: //p')
if [ -z "$names" ]; then
    echo "check-test-names: CTest lists no test for preset $preset" >&2
    exit 1
fi
status=0
report() {
    echo "check-test-names: $1:" >&2
    sed 's/^/    /' >&2
    status=1
}
# A row printed by value (GoogleTest's "GetParam() = 40-byte object <0A-1B ...>"), an address,
# or anything after a blank.
bad=$(grep -E 'GetParam|TypeParam|byte object|0x[0-9A-Fa-f]{6,}|[0-9A-F]{2}-[0-9A-F]{2} [0-9A-F]{2}-|[[:space:]]' <<<"$names" || true)
[ -z "$bad" ] || report "names that hold printed values" <<<"$bad"
twice=$(sort <<<"$names" | uniq -d)
[ -z "$twice" ] || report "names listed twice" <<<"$twice"
unbuilt=$(grep -E '_NOT_BUILT$' <<<"$names" || true)
[ -z "$unbuilt" ] || report "programs whose tests are not listed (not built?)" <<<"$unbuilt"
exit "$status"
