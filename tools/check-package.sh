#!/usr/bin/env bash
# Checks the Debian package that `make package` left in the build folder: the
# files it holds, its control fields, and that its manual pages, desktop entry
# and software-centre metadata pass their validators. The packaged converter
# also runs once, from outside the project.
#   tools/check-package.sh [BUILD]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
app_id=$(sed -n 's/^DOTMOSAIC_APP_ID:[A-Z]*=//p' "$build/CMakeCache.txt")
deb="$build/dotmosaic_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package-check: no package $deb (make package builds it)" >&2; exit 1; }

failures=0
fail() {
    echo "package-check: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The files, exactly: a stray or missing one fails.
expected="./usr/bin/dotmosaic
./usr/bin/dotmosaic-convert
./usr/share/applications/dotmosaic.desktop
./usr/share/icons/hicolor/48x48/apps/dotmosaic.png
./usr/share/icons/hicolor/scalable/apps/dotmosaic.svg
./usr/share/man/man1/dotmosaic-convert.1.gz
./usr/share/man/man1/dotmosaic.1.gz
./usr/share/metainfo/$app_id.metainfo.xml"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort > "$scratch/files"
if ! diff -u <(sort <<<"$expected") "$scratch/files" > "$scratch/files.diff"; then
    fail "the package's files differ from the expected ones (- missing, + unexpected):"
    sed -n '3,$p' "$scratch/files.diff" | grep '^[-+]' >&2
fi
if dpkg-deb --contents "$deb" | awk '{ print $NF }' | grep -v -E '^\./(usr(/.*)?)?$' > "$scratch/outside"; then
    fail "entries outside /usr:"; cat "$scratch/outside" >&2
fi
dpkg-deb --contents "$deb" | awk '$2 != "root/root" { print $NF }' > "$scratch/owners"
[ -s "$scratch/owners" ] && { fail "entries not owned by root:"; cat "$scratch/owners" >&2; }

# The control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = dotmosaic ] || fail "Package is '$(field Package)', not dotmosaic"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
for name in Maintainer Section Priority Homepage Description Installed-Size; do
    [ -n "$(field "$name")" ] || fail "no $name field"
done
depends=$(field Depends)
# The window's preview is Qt WebEngine: the programs link its widgets library.
for library in 'libqt6webengine(widgets|core)6' libqt6widgets6 libc6; do
    grep -q -E "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends names no $library: $depends"
done
recommends=$(field Recommends)
grep -q -E 'fonts-nanum \| fonts-noto-cjk' <<<"$recommends" || fail "Recommends names no Hangul font: $recommends"
grep -q -E '(^|, )xdg-utils($|,)' <<<"$recommends" || fail "Recommends does not name xdg-utils: $recommends"

# The files themselves, as installed.
tree="$scratch/root"
dpkg-deb --extract "$deb" "$tree"
for page in "$tree"/usr/share/man/man1/*.1.gz; do
    [ -e "$page" ] || continue
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man --warnings -l ${page#"$tree"}:"$'\n'"$warnings"
    gzip -t "$page" || fail "${page#"$tree"} is not a whole gzip file"
done
desktop="$tree/usr/share/applications/dotmosaic.desktop"
if [ -f "$desktop" ]; then
    report=$(desktop-file-validate "$desktop" 2>&1 || echo "(exit status $?)")
    [ -z "$report" ] || fail "desktop-file-validate:"$'\n'"$report"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -f "$tree/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the entry's icon $icon has no SVG"
    command=$(sed -n 's/^Exec=//p' "$desktop")
    [ -x "$tree/usr/bin/${command%% *}" ] || fail "the entry's Exec=$command is not a packaged program"
fi
metainfo="$tree/usr/share/metainfo/$app_id.metainfo.xml"
if [ -f "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" > "$scratch/appstream" 2>&1 ||
        { fail "appstreamcli validate --no-net:"; cat "$scratch/appstream" >&2; }
    grep -q '<launchable type="desktop-id">dotmosaic.desktop</launchable>' "$metainfo" ||
        fail "the metadata does not launch dotmosaic.desktop"
fi

# The packaged converter, run from a folder outside the project.
converter="$tree/usr/bin/dotmosaic-convert"
if [ -x "$converter" ]; then
    [ "$(cd "$scratch" && "$converter" --version)" = "dotmosaic-convert $version" ] ||
        fail "dotmosaic-convert --version does not say $version"
    cp "$root/tests/data/bmpsuite/g/pal8.bmp" "$scratch/sea.bmp"
    printed=$(cd "$scratch" && "$converter" sea.bmp) || fail "dotmosaic-convert sea.bmp failed"
    [ "$printed" = sea.html ] && [ -s "$scratch/sea.html" ] || fail "dotmosaic-convert sea.bmp printed '$printed'"
fi

if [ "$failures" -gt 0 ]; then
    echo "package-check: $failures problems in $deb" >&2
    exit 1
fi
echo "package-check: $(basename "$deb") holds $(wc -l < "$scratch/files") files; fields, manual pages, desktop entry and metadata are valid"
