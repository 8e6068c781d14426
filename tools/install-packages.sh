#!/usr/bin/env bash
# Installs the Debian packages named in the given lists (one a line, "#" starts
# a comment) that are not installed yet. Quiet when nothing is missing.
#   tools/install-packages.sh [--build-depends] [LIST]...
# --build-depends also installs the Build-Depends of debian/control that are
# not met (apt-get build-dep on the source tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

build_depends=false
if [ "${1:-}" = --build-depends ]; then
    build_depends=true
    shift
fi

missing=()
for list in "$@"; do
    while read -r name _; do
        [ -n "$name" ] || continue
        if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$name")
        fi
    done < <(sed 's/#.*//' "$list")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    # The package index may be stale or absent on a new machine: refresh it once.
    if ! "${sudo[@]}" apt-get install -y -q "${missing[@]}"; then
        "${sudo[@]}" apt-get update -q
        "${sudo[@]}" apt-get install -y -q "${missing[@]}"
    fi
fi

if $build_depends && ! (cd "$root" && dpkg-checkbuilddeps > /dev/null 2>&1); then
    echo "Installing the missing Build-Depends of debian/control"
    if ! (cd "$root" && "${sudo[@]}" apt-get build-dep -y -q ./); then
        "${sudo[@]}" apt-get update -q
        (cd "$root" && "${sudo[@]}" apt-get build-dep -y -q ./)
    fi
fi
