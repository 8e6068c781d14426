#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree, so that the build
# leaves nothing in the tree and its results land in one folder:
#   tools/build-package.sh OUT
# gives OUT/dotmosaic_VERSION_ARCH.deb, OUT/dotmosaic-convert_VERSION_ARCH.deb
# (and their debug symbols, .buildinfo and .changes), and the source package:
# OUT/dotmosaic_VERSION.dsc, the upstream tarball made from the copy without
# debian/ (dotmosaic_UPSTREAM.orig.tar.xz, the same bytes for the same files)
# and the packaging's dotmosaic_VERSION.debian.tar.xz. The copy holds the files
# git knows of, or would (untracked ones not ignored), so that edits not yet
# committed are in it; outside a git checkout, everything but the build folders.
# DEB_BUILD_OPTIONS passes through (nocheck skips the tests).
#   tools/build-package.sh --reuse OUT
# keeps the two packages in OUT where both are newer than every file the copy
# would hold (and than the folders holding them, which a removal touches),
# and builds them as above otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reuse=false
if [ "${1-}" = --reuse ]; then
    reuse=true
    shift
fi
out=${1:?usage: tools/build-package.sh [--reuse] OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
upstream=${version%-*}
date=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Timestamp)
source=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Source)
arch=$(dpkg --print-architecture)

# The files of the tree that go into the copy, NUL-separated, relative to it.
tree_files() {
    if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        (cd "$root" && git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' name; do [ -e "$name" ] && printf '%s\0' "$name"; done)
    else
        (cd "$root" && find . \( -name 'build*' -o -name fuzz-out -o -name bench-out -o -name .git \) -prune \
            -o ! -type d -printf '%P\0')
    fi
}

if $reuse; then
    debs=("$out/${source}_${version}_$arch.deb" "$out/${source}-convert_${version}_$arch.deb")
    if [ -f "${debs[0]}" ] && [ -f "${debs[1]}" ] && [ -f "$out/${source}_$version.dsc" ]; then
        oldest=${debs[0]}
        [ "${debs[1]}" -ot "$oldest" ] && oldest=${debs[1]}
        newer=
        while IFS= read -r -d '' name; do
            if [ "$root/$name" -nt "$oldest" ]; then
                newer=$name
                break
            fi
        done < <(cd "$root" && tree_files | tr '\0' '\n' | sed 'p; s|/[^/]*$||; t; s|.*|.|' | sort -u | tr '\n' '\0')
        if [ -z "$newer" ]; then
            echo "package: $(basename "${debs[0]}") and $(basename "${debs[1]}") are newer than the tree: kept"
            exit 0
        fi
        echo "package: $newer is newer than the packages: building them again"
    fi
fi

tree="$out/$source-$upstream"
rm -rf "$tree"
mkdir -p "$tree"
(cd "$root" && tree_files | tar --null --no-recursion -T - -cf -) | tar -xf - -C "$tree"
rm -f "$out/${source}"_*.deb "$out/${source}"-*_*.deb "$out/${source}"*.ddeb "$out/${source}"_*.buildinfo \
    "$out/${source}"_*.changes "$out/${source}"_*.dsc "$out/${source}"_*.orig.tar.* "$out/${source}"_*.debian.tar.*
# The upstream tarball: the tree without debian/, its entries sorted, dated
# by the changelog and owned by root, whatever the clone's umask and times.
(cd "$out" && find "$source-$upstream" -path "$source-$upstream/debian" -prune -o -print0 | LC_ALL=C sort -z |
    tar --null --no-recursion -T - --owner=0 --group=0 --numeric-owner --mtime="@$date" \
        --mode='u+rw,go+r,go-w,a+X' --format=gnu -cf - | xz -6 -T1 > "${source}_$upstream.orig.tar.xz")
(cd "$tree" && dpkg-buildpackage -us -uc ${JOBS:+-J"$JOBS"})
rm -rf "$tree"
ls "$out"/*.deb "$out"/*.dsc
