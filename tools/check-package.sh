#!/usr/bin/env bash
# Checks the two Debian packages that `make package` left in OUT: lintian
# --pedantic says nothing (every tag it would give is fixed or overridden with
# its reason), each package holds exactly its files, the control fields, and
# the manual pages, desktop entry, software-centre metadata and bash
# completion pass their checks. The packaged converter also runs once, from
# outside the project.
#   tools/check-package.sh [OUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "${1:-build/package}" && pwd)

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
window="$out/dotmosaic_${version}_${arch}.deb"
converter="$out/dotmosaic-convert_${version}_${arch}.deb"
for deb in "$window" "$converter"; do
    [ -f "$deb" ] || { echo "package-check: no package $deb (make package builds it)" >&2; exit 1; }
done

failures=0
fail() {
    echo "package-check: $*" >&2
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# lintian with every tag shown: only the overridden ones may be left, so it
# prints nothing at all.
LC_ALL=C.UTF-8 lintian --pedantic --display-info "$window" "$converter" > "$scratch/lintian" 2>&1 ||
    echo "(lintian exit status $?)" >> "$scratch/lintian"
grep -v -e '^N: [0-9]* hints\? overridden' -e 'running with root privileges is not recommended' \
    "$scratch/lintian" > "$scratch/lintian.left" || true
[ -s "$scratch/lintian.left" ] && { fail "lintian --pedantic:"; cat "$scratch/lintian.left" >&2; }

# The files of a package, exactly: a stray or missing one fails.
check_files() {
    local deb=$1 expected=$2 name
    name=$(basename "$deb")
    dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort > "$scratch/files"
    if ! diff -u <(sort <<<"$expected") "$scratch/files" > "$scratch/files.diff"; then
        fail "$name: its files differ from the expected ones (- missing, + unexpected):"
        sed -n '3,$p' "$scratch/files.diff" | grep '^[-+]' >&2
    fi
    if dpkg-deb --contents "$deb" | awk '{ print $NF }' | grep -v -E '^\./(usr(/.*)?)?$' > "$scratch/outside"; then
        fail "$name: entries outside /usr:"; cat "$scratch/outside" >&2
    fi
    dpkg-deb --contents "$deb" | awk '$2 != "root/root" { print $NF }' > "$scratch/owners"
    [ -s "$scratch/owners" ] && { fail "$name: entries not owned by root:"; cat "$scratch/owners" >&2; }
    return 0
}
app_id=$(dpkg-deb --contents "$window" | sed -n 's|.*/usr/share/metainfo/\(.*\)\.metainfo\.xml$|\1|p')
check_files "$window" "./usr/bin/dotmosaic
./usr/share/applications/dotmosaic.desktop
./usr/share/doc/dotmosaic/changelog.gz
./usr/share/doc/dotmosaic/copyright
./usr/share/icons/hicolor/48x48/apps/dotmosaic.png
./usr/share/icons/hicolor/scalable/apps/dotmosaic.svg
./usr/share/lintian/overrides/dotmosaic
./usr/share/man/man1/dotmosaic.1.gz
./usr/share/metainfo/$app_id.metainfo.xml"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
check_files "$converter" "./usr/bin/dotmosaic-convert
./usr/lib/$multiarch/dotmosaic/dotmosaic-heif.so
./usr/lib/$multiarch/dotmosaic/dotmosaic-tiff.so
./usr/share/lintian/overrides/dotmosaic-convert
./usr/share/bash-completion/completions/dotmosaic-convert
./usr/share/doc/dotmosaic-convert/changelog.gz
./usr/share/doc/dotmosaic-convert/copyright
./usr/share/man/man1/dotmosaic-convert.1.gz"

# The control fields.
for deb in "$window" "$converter"; do
    name=$(basename "$deb")
    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Version)" = "$version" ] || fail "$name: Version is '$(field Version)', not $version"
    for key in Maintainer Section Priority Description Installed-Size; do
        [ -n "$(field "$key")" ] || fail "$name: no $key field"
    done
    # A homepage only where a real one is configured, never an example address.
    if field Homepage | grep -q -E '(^|[/.])example\.(org|com|net)'; then
        fail "$name: Homepage is an example address: $(field Homepage)"
    fi
done
[ "$(dpkg-deb --field "$window" Package)" = dotmosaic ] || fail "the window's package is not named dotmosaic"
[ "$(dpkg-deb --field "$converter" Package)" = dotmosaic-convert ] ||
    fail "the converter's package is not named dotmosaic-convert"
depends=$(dpkg-deb --field "$window" Depends)
# The window's preview is Qt WebEngine, whose render process is a program of its own.
for library in 'libqt6webengine(widgets|core)6' libqt6widgets6 libqt6webenginecore6-bin libc6; do
    grep -q -E "(^|, )$library( |,|$)" <<<"$depends" || fail "dotmosaic: Depends names no $library: $depends"
done
recommends=$(dpkg-deb --field "$window" Recommends)
grep -q -E 'fonts-nanum \| fonts-noto-cjk' <<<"$recommends" || fail "dotmosaic: Recommends names no Hangul font: $recommends"
grep -q -E '(^|, )xdg-utils($|,)' <<<"$recommends" || fail "dotmosaic: Recommends does not name xdg-utils: $recommends"
grep -q -E '(^|, )qt6-wayland($|,)' <<<"$recommends" || fail "dotmosaic: Recommends does not name qt6-wayland: $recommends"
depends=$(dpkg-deb --field "$converter" Depends)
grep -q -i -E 'qt' <<<"$depends" && fail "dotmosaic-convert: Depends names Qt: $depends"
grep -q -E '(^|, )libc6( |,|$)' <<<"$depends" || fail "dotmosaic-convert: Depends names no libc6: $depends"
# The HEIF and TIFF modules' libraries, found by dh_shlibdeps in the modules,
# and those the converter opens at the first picture that needs them.
for library in 'libheif1' 'libdav1d[0-9]+' 'libde265-[0-9]+' 'libtiff[0-9]+' 'liblcms2-2' 'libgif[0-9]+' 'libwebpdemux[0-9]+'; do
    grep -q -E "(^|, )$library( |,|$)" <<<"$depends" || fail "dotmosaic-convert: Depends names no $library: $depends"
done

# The files themselves, as installed.
tree="$scratch/root"
dpkg-deb --extract "$window" "$tree"
dpkg-deb --extract "$converter" "$tree"
for page in "$tree"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man --warnings -l ${page#"$tree"}:"$'\n'"$warnings"
    gzip -t "$page" || fail "${page#"$tree"} is not a whole gzip file"
    # Dated by the release, not by the day of the build.
    date=$(zcat "$page" | sed -n 's/^\.TH [^ ]* [1-9] "\([^"]*\)".*/\1/p')
    [ "$date" = "$(date -u -d "@$(dpkg-parsechangelog -l "$root/debian/changelog" -S Timestamp)" +%F)" ] ||
        fail "${page#"$tree"} is dated '$date', not the changelog's date"
done
desktop="$tree/usr/share/applications/dotmosaic.desktop"
report=$(desktop-file-validate "$desktop" 2>&1 || echo "(exit status $?)")
[ -z "$report" ] || fail "desktop-file-validate:"$'\n'"$report"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$tree/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the entry's icon $icon has no SVG"
[ "$(sed -n 's/^Exec=//p' "$desktop")" = "dotmosaic %f" ] || fail "the entry's Exec is not 'dotmosaic %f'"
grep -q -x 'MimeType=image/bmp;image/x-bmp;' "$desktop" || fail "the entry offers no BMP types"
metainfo="$tree/usr/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" > "$scratch/appstream" 2>&1 ||
    { fail "appstreamcli validate --no-net:"; cat "$scratch/appstream" >&2; }
grep -q '<launchable type="desktop-id">dotmosaic.desktop</launchable>' "$metainfo" ||
    fail "the metadata does not launch dotmosaic.desktop"
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metadata names no MIT licence"
grep -q -E 'example\.(org|com|net)' "$metainfo" && fail "the metadata points at an example address"
for name in dotmosaic dotmosaic-convert; do
    grep -q '^License: Expat' "$tree/usr/share/doc/$name/copyright" || fail "$name: the copyright names no Expat licence"
done

# The completion: options, and pictures by extension, as bash-completion runs it.
completion="$tree/usr/share/bash-completion/completions/dotmosaic-convert"
if [ -f /usr/share/bash-completion/bash_completion ]; then
    mkdir -p "$scratch/pictures/folder"
    touch "$scratch/pictures/"{sea.bmp,Sky.PNG,notes.txt}
    completed=$(cd "$scratch/pictures" && LC_ALL=C bash -c '
        source /usr/share/bash-completion/bash_completion
        compopt() { :; } # only works inside a real completion
        source "$1"
        complete_words() {
            COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
            COMPREPLY=(); _dotmosaic_convert dotmosaic-convert "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
            printf "%s " $(printf "%s\n" "${COMPREPLY[@]}" | sort)
        }
        complete_words dotmosaic-convert --w; echo -n "|"
        complete_words dotmosaic-convert --j; echo -n "|"
        complete_words dotmosaic-convert -j ""; echo -n "|"
        complete_words dotmosaic-convert ""; echo -n "|"
        complete_words dotmosaic-convert -o ""; echo -n "|"
        complete_words dotmosaic-convert -- --w; echo -n "|"
        complete_words dotmosaic-convert -- a.bmp ""; echo -n "|"
        complete_words dotmosaic-convert -o -- --w; echo -n "|"' _ "$completion" 2>&1)
    expected="--width= |--jobs= | |Sky.PNG folder sea.bmp |folder | |Sky.PNG folder sea.bmp |--width= |"
    [ "$completed" = "$expected" ] || fail "the completion gives '$completed', not '$expected'"
else
    bash -n "$completion" || fail "the completion is not valid bash"
fi

# The packaged converter, run from a folder outside the project.
program="$tree/usr/bin/dotmosaic-convert"
[ "$(cd "$scratch" && "$program" --version | head -n 1)" = "dotmosaic-convert $version" ] ||
    fail "dotmosaic-convert --version does not say $version"
(cd "$scratch" && "$program" --version) | grep -q -x 'License: MIT <https://opensource.org/licenses/MIT>' ||
    fail "dotmosaic-convert --version names no licence"
cp "$root/tests/data/bmpsuite/g/pal8.bmp" "$scratch/sea.bmp"
printed=$(cd "$scratch" && "$program" sea.bmp) || fail "dotmosaic-convert sea.bmp failed"
[ "$printed" = sea.html ] && [ -s "$scratch/sea.html" ] || fail "dotmosaic-convert sea.bmp printed '$printed'"
# A TIFF and a HEIC: the converter finds their modules where the package put them.
for picture in example.tif example.heic; do
    cp "$root/tests/data/photos/$picture" "$scratch/$picture"
    printed=$(cd "$scratch" && "$program" "$picture") || fail "dotmosaic-convert $picture failed"
    [ "$printed" = "${picture%.*}.html" ] && [ -s "$scratch/${picture%.*}.html" ] ||
        fail "dotmosaic-convert $picture printed '$printed'"
done

if [ "$failures" -gt 0 ]; then
    echo "package-check: $failures problems in $out" >&2
    exit 1
fi
echo "package-check: $(basename "$window") and $(basename "$converter"): lintian --pedantic clean;" \
    "files, fields, manual pages, desktop entry, metadata and completion are valid"
