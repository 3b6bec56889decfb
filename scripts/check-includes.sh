#!/usr/bin/env bash
# Fails, naming each line, when a C++ file of the tree includes one of the tree's headers other
# than as "folder/Header.h" from the tree's top: the one form the include roots
# (cmake/IncludeRoots.cmake) check, so that a header of a library a target does not link is not
# found. Refused: a header of the file's own folder by its bare name ("Ports.h"), which the
# compiler finds beside the including file whatever it links; a path with "." or ".."
# ("../decoder/Decoder.h", "exercise/../decoder/Decoder.h"), which walks out of a root; a
# name that is no file of the tree; and a header of the tree in angle brackets. Bare names are
# left to the files the build generates (uic's ui_*.h, moc's *.moc).
# Usage: check-includes.sh [ROOT] (default: the tree this script is in). The build runs it.
set -euo pipefail

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

# The tree's top folders: the ones with a CMakeLists.txt of their own. Only they are looked at: a
# build folder inside the tree (build/, a packager's obj-*/) holds generated files of its own.
folders=()
for dir in "$root"/*/; do
    [ -f "$dir/CMakeLists.txt" ] && folders+=("$(basename "$dir")")
done
is_folder() {
    local folder
    for folder in "${folders[@]}"; do
        [ "$folder" = "$1" ] && return 0
    done
    return 1
}

wrong=()
while IFS= read -r -d '' file; do
    relative=${file#"$root"/}
    line_number=0
    while IFS= read -r line || [ -n "$line" ]; do
        line_number=$((line_number + 1))
        [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]*)[\"\>] ]] ||
            continue
        quote=${BASH_REMATCH[1]}
        name=${BASH_REMATCH[2]}
        first=${name%%/*}
        why=
        if [ "$quote" = "<" ]; then
            [[ $name == */* ]] && is_folder "$first" &&
                why="a header of the tree, in angle brackets: write \"$name\""
        elif [[ $name != */* ]]; then
            beside=$(dirname "$relative")/$name
            [ -f "$root/$beside" ] || beside=folder/$name
            [[ $name =~ ^ui_[A-Za-z0-9_]+\.h$ || $name =~ ^[A-Za-z0-9_]+\.moc$ ]] ||
                why="no folder: write \"$beside\" from the tree's top"
        elif [[ /$name/ == */./* || /$name/ == */../* || $name == /* || $name == *//* ]]; then
            why="a path that walks: write \"folder/Header.h\" from the tree's top"
        elif ! is_folder "$first" || [ ! -f "$root/$name" ]; then
            why="no such header of the tree"
        fi
        closing=\"
        [ "$quote" = "<" ] && closing=">"
        [ -n "$why" ] && wrong+=("$relative:$line_number: #include $quote$name$closing: $why")
    done <"$file"
done < <(for folder in "${folders[@]}"; do
    find "$root/$folder" -name 'fuzz-cases' -prune -o -type f \
        \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.cc' \) -print0
done | sort -z)

if [ ${#wrong[@]} -ne 0 ]; then
    echo "Headers of the tree are included as \"folder/Header.h\" from its top:" >&2
    printf '  %s\n' "${wrong[@]}" >&2
    exit 1
fi
