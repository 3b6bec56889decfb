#!/usr/bin/env bash
# The include check (scripts/check-includes.sh) on a small tree of two folders: each row puts
# one include line into a source file of the first folder and says whether the check lets it
# through. Usage: check-includes-test.sh
set -euo pipefail

check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-includes.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/exercise" "$tree/decoder" "$tree/tests/ui" "$tree/build/default"
touch "$tree/exercise/CMakeLists.txt" "$tree/decoder/CMakeLists.txt" "$tree/tests/CMakeLists.txt"
touch "$tree/exercise/Ports.h" "$tree/decoder/Decoder.h" "$tree/tests/ui/ModalBox.h"

# expected (pass or fail) | the line
rows=(
    'pass|#include "exercise/Ports.h"'
    'pass|#include "decoder/Decoder.h"'
    'pass|#include "tests/ui/ModalBox.h"'
    'pass|#  include   "exercise/Ports.h"'
    'pass|#include <QString>'
    'pass|#include <cstdint>'
    'pass|#include <sys/stat.h>'
    'pass|#include "ui_Unit1.h"'
    'pass|#include "Unit1Test.moc"'
    'fail|#include "Ports.h"'
    'fail|#include "../decoder/Decoder.h"'
    'fail|#include "exercise/../decoder/Decoder.h"'
    'fail|#include "./exercise/Ports.h"'
    'fail|#include "exercise/./Ports.h"'
    'fail|#include "exercise//Ports.h"'
    'fail|#include "/usr/include/exercise/Ports.h"'
    'fail|#include "exercise/Missing.h"'
    'fail|#include "other/Ports.h"'
    'fail|#include <exercise/Ports.h>'
    'fail|  #  include "Ports.h"'
)

failures=0
for row in "${rows[@]}"; do
    expected=${row%%|*}
    line=${row#*|}
    printf '%s\n\nint answer = 42;\n' "$line" >"$tree/exercise/Exercise.cpp"
    if bash "$check" "$tree" >/dev/null 2>"$tree/said"; then got=pass; else got=fail; fi
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $line: expected $expected, got $got" >&2
        cat "$tree/said" >&2
        failures=$((failures + 1))
    elif [ "$got" = fail ] && ! grep -q 'exercise/Exercise.cpp:1: ' "$tree/said"; then
        echo "FAIL: $line: refused without naming the file and line:" >&2
        cat "$tree/said" >&2
        failures=$((failures + 1))
    fi
done

# A build tree is not the source: what the build generates there is not looked at, wherever the
# build folder is (a packager's obj-x86_64-linux-gnu, say).
printf '#include "Ports.h"\n' >"$tree/build/default/Generated.cpp"
mkdir -p "$tree/obj-x86_64-linux-gnu/ui"
printf '#include "../../ui/Unit1.h"\n' >"$tree/obj-x86_64-linux-gnu/ui/moc_Unit1.cpp"
printf '#include "exercise/Ports.h"\n' >"$tree/exercise/Exercise.cpp"
if ! bash "$check" "$tree" >/dev/null 2>&1; then
    echo "FAIL: a file of the build tree was checked" >&2
    failures=$((failures + 1))
fi
# Every wrong line is named, not only the first.
printf '#include "Ports.h"\n#include "../decoder/Decoder.h"\n' >"$tree/exercise/Exercise.cpp"
said=$(bash "$check" "$tree" 2>&1 || true)
if [ "$(grep -c 'exercise/Exercise.cpp:[12]: ' <<<"$said")" -ne 2 ]; then
    echo "FAIL: not every wrong line named: $said" >&2
    failures=$((failures + 1))
fi

echo "${#rows[@]} rows and 2 cases, $failures failed"
[ "$failures" -eq 0 ]
