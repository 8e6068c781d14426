#!/usr/bin/env bash
# Installs what a make target needs and is not installed yet, from the two
# places that name packages: debian/control and packages.txt. Quiet when
# nothing is missing.
#   tools/install-packages.sh [--build-depends] [--run] [SECTION]...
# --build-depends: the Build-Depends of debian/control (apt-get build-dep on
#   the source tree, the build's own tests' tools included).
# --run: the window's Depends and Recommends in debian/control, what running
#   it needs (apt-get satisfy).
# SECTION: the packages of packages.txt's [SECTION].
# --simulate shows what apt would do and installs nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

build_depends=false
run=false
simulate=()
sections=()
for arg in "$@"; do
    case $arg in
        --build-depends) build_depends=true ;;
        --run) run=true ;;
        --simulate) simulate=(--simulate) ;;
        -*) echo "install-packages: unknown option $arg" >&2; exit 2 ;;
        *) sections+=("$arg") ;;
    esac
done

# apt-get with the given arguments; the package index may be stale or absent
# on a new machine, so a failure refreshes it once and tries again.
apt_get() {
    (cd "$root" && "${sudo[@]}" apt-get -y -q "${simulate[@]}" "$@") ||
        { "${sudo[@]}" apt-get update -q && (cd "$root" && "${sudo[@]}" apt-get -y -q "${simulate[@]}" "$@"); }
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

if $build_depends && ! (cd "$root" && dpkg-checkbuilddeps > /dev/null 2>&1); then
    echo "Installing the missing Build-Depends of debian/control"
    apt_get build-dep ./
fi

if $run; then
    # The Depends and Recommends of the window's paragraph, continuation lines
    # joined, comments and substitution variables left out.
    relations=$(sed 's/#.*//' "$root/debian/control" | awk '
        /^Package:/ { window = ($2 == "dotmosaic") }
        /^[^ \t]/ { field = "" }
        window && /^(Depends|Recommends):/ { field = $1; sub(/^[^:]*:/, ", ") }
        field != "" { printf "%s ", $0 }' |
        sed 's/\${[^}]*}//g; s/[ ,]*,[ ,]*/, /g; s/^[ ,]*//; s/[ ,]*$//')
    if ! (cd "$root" && LC_ALL=C apt-get -s -q satisfy "$relations" 2>/dev/null | grep -q '^0 upgraded, 0 newly installed'); then
        echo "Installing what the window needs to run: $relations"
        apt_get satisfy "$relations"
    fi
fi

missing=()
for section in "${sections[@]}"; do
    grep -q "^\[$section\]" "$root/packages.txt" ||
        { echo "install-packages: packages.txt has no section [$section]" >&2; exit 2; }
    while read -r name _; do
        [ -n "$name" ] || continue
        installed "$name" || missing+=("$name")
    done < <(sed 's/#.*//' "$root/packages.txt" |
        awk -v want="[$section]" '/^\[/ { inside = ($1 == want); next } inside')
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    apt_get install "${missing[@]}"
fi
