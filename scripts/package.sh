#!/usr/bin/env bash
# Builds the Debian package (debian/, with dpkg-buildpackage and Debian's own build flags) from a
# copy of this tree, checks it with lintian and checks what it ships: every file under /usr, the
# program and its modules, the manual pages, the desktop entry and the AppStream metadata.
# Usage: scripts/package.sh [--try-install]
#   Writes build/package/sulmarix_<version>_<arch>.deb (its debug symbols beside it) and prints
#   its path. Install it with: sudo apt install ./build/package/sulmarix_<version>_<arch>.deb
#   --try-install (as root, on a machine without the package): also installs it with apt, runs
#   the installed program, checks that the desktop offers it for its sound types, then purges it
#   and checks that nothing of it is left.
set -euo pipefail
cd "$(dirname "$0")/.."

try_install=false
case "${1:-}" in
"") ;;
--try-install) try_install=true ;;
*)
    echo "usage: scripts/package.sh [--try-install]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh

fail() {
    echo "package: $*" >&2
    exit 1
}

version=$(sed -n 's/^project(sulmarix VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
packaged=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$version" = "$packaged" ] ||
    fail "debian/changelog is at $packaged, the project at $version: add an entry for $version"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)

# dpkg-buildpackage works in the tree it is given and writes beside it: a copy keeps both out of
# the checkout.
out=build/package
stage=$out/sulmarix-$version
rm -rf "$out"
mkdir -p "$stage"
# The sources as git sees them (uncommitted changes included, ignored files left out).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        tar -c --null --files-from=- --ignore-failed-read | tar -x -C "$stage"
else
    tar -c --exclude=./build --exclude=./out --exclude=./.git . | tar -x -C "$stage"
fi
# terse: the compiler lines only when one fails.
(cd "$stage" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }terse" dpkg-buildpackage -b --no-sign -Jauto)
deb=$out/sulmarix_${version}_${arch}.deb
[ -f "$deb" ] || fail "dpkg-buildpackage wrote no $deb"

lintian --pedantic --display-info --fail-on error,warning "$deb"

# What the package holds.
root=$out/root
dpkg-deb -x "$deb" "$root"
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -Ev '^\./(usr/.*)?$' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for file in usr/bin/sulmarix \
    "usr/lib/$multiarch/sulmarix/sulmarix_ffmpeg.so" "usr/lib/$multiarch/sulmarix/sulmarix_sdl.so" \
    "usr/lib/$multiarch/sulmarix/sulmarix_pulse.so" \
    usr/share/man/man1/sulmarix.1.gz usr/share/man/ru/man1/sulmarix.1.gz \
    usr/share/applications/sulmarix.desktop usr/share/sulmarix/sample.mp3; do
    [ -f "$root/$file" ] || fail "the package has no /$file"
done
desktop-file-validate "$root/usr/share/applications/sulmarix.desktop"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "the package has no AppStream metadata"
appstreamcli validate --pedantic --no-net "${metainfo[@]}"
# And together with the rest of the package (the desktop entry it launches, the icons), with not
# even a hint but that the id is under no known domain (.example, until the project has one).
said=$(appstreamcli validate-tree --pedantic --no-net "$root") || fail "appstreamcli: $said"
hints=$(grep -E '^\s*[EWIP]: ' <<<"$said" | grep -v ' cid-maybe-not-rdns ' || true)
[ -z "$hints" ] || fail "appstreamcli: $hints"
# Every media type the desktop entry names is one the metadata lists, and no other.
entry_types=$(sed -n 's/^MimeType=//p' "$root/usr/share/applications/sulmarix.desktop" |
    tr ';' '\n' | sed '/^$/d' | sort)
listed_types=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "${metainfo[@]}" | sort)
[ "$entry_types" = "$listed_types" ] ||
    fail "the metadata's media types are not the desktop entry's"
echo "package: $deb checked"

$try_install || exit 0

[ "$(id -u)" -eq 0 ] || fail "--try-install installs and purges a package: run it as root"
if dpkg-query -W -f='${Status}' sulmarix 2>/dev/null | grep -q 'installed'; then
    fail "sulmarix is installed on this machine already; --try-install leaves it alone"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$PWD/$deb"

said=$(sulmarix --version)
[ "$said" = "sulmarix $version" ] || fail "the installed program says «$said»"
# The installed program loads its decoder and sound modules from where they are installed:
# a WAV file goes through the FFmpeg module, and an open loads the sound module.
try=$(mktemp -d)
trap 'rm -rf "$try"' EXIT
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=2" "$try/tone.wav"
status=0
QT_QPA_PLATFORM=offscreen LD_DEBUG=files LD_DEBUG_OUTPUT="$try/ld" \
    timeout 5 sulmarix "$try/tone.wav" || status=$?
[ "$status" -eq 124 ] || fail "the installed program ended with $status before it was stopped"
# With no sound server here the sound module is tried, then SDL's.
for module in sulmarix_ffmpeg.so sulmarix_pulse.so sulmarix_sdl.so; do
    grep -qs "file=/usr/lib/$multiarch/sulmarix/$module .*dynamically loaded" "$try"/ld.* ||
        fail "the installed program did not load /usr/lib/$multiarch/sulmarix/$module"
done

# The desktop offers it for every sound type its entry names (the MIME cache, rebuilt by
# desktop-file-utils' trigger), and it is the default for mp3 where no other program for it is
# installed (a machine with another player may rightly prefer that one).
default=$(xdg-mime query default audio/mpeg)
others=$(grep '^audio/mpeg=' /usr/share/applications/mimeinfo.cache | cut -d= -f2 |
    tr ';' '\n' | grep -v -e '^$' -e '^sulmarix\.desktop$' || true)
if [ -z "$others" ]; then
    [ "$default" = "sulmarix.desktop" ] || fail "the default for audio/mpeg is «$default»"
else
    echo "package: the default for audio/mpeg is «$default», beside: $(echo $others)"
fi
for type in $entry_types; do
    grep -q "^$type=.*sulmarix\.desktop" /usr/share/applications/mimeinfo.cache ||
        fail "the MIME cache does not offer sulmarix for $type"
done

installed=$(dpkg -L sulmarix | grep -v '^/\.$')
apt-get purge -y -q sulmarix
if dpkg-query -W -f='${Status}' sulmarix 2>/dev/null | grep -qv 'not-installed'; then
    fail "dpkg still knows sulmarix after the purge"
fi
left=()
while IFS= read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder that other packages share stays.
    [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
done <<<"$installed"
[ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
! grep -qs 'sulmarix' /usr/share/applications/mimeinfo.cache ||
    fail "the MIME cache still offers sulmarix after the purge"
echo "package: installed, ran, offered for $(wc -w <<<"$entry_types") types and purged clean"
