#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree, so that the build
# leaves nothing in the tree and its results land in one folder:
#   tools/build-package.sh OUT
# gives OUT/dotmosaic_VERSION_ARCH.deb, OUT/dotmosaic-convert_VERSION_ARCH.deb
# (and their debug symbols, .buildinfo and .changes). The copy holds the files
# git knows of, or would (untracked ones not ignored), so that edits not yet
# committed are in it; outside a git checkout, everything but the build folders.
# DEB_BUILD_OPTIONS passes through (nocheck skips the tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: tools/build-package.sh OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
source=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Source)
tree="$out/$source-$version"
rm -rf "$tree"
mkdir -p "$tree"
if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' name; do [ -e "$name" ] && printf '%s\0' "$name"; done |
        tar --null -T - -cf -) | tar -xf - -C "$tree"
else
    (cd "$root" && tar --exclude='./build*' --exclude='./fuzz-out' --exclude='./bench-out' -cf - .) |
        tar -xf - -C "$tree"
fi
rm -f "$out/${source}"_*.deb "$out/${source}"-*_*.deb "$out/${source}"*.ddeb "$out/${source}"_*.buildinfo \
    "$out/${source}"_*.changes
(cd "$tree" && dpkg-buildpackage -us -uc -b ${JOBS:+-J"$JOBS"})
rm -rf "$tree"
ls "$out"/*.deb
