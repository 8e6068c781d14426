#!/usr/bin/env bash
# Installs the Debian packages named in the given lists (one a line, "#" starts
# a comment) that are not installed yet. Quiet when nothing is missing.
set -euo pipefail

missing=()
for list in "$@"; do
    while read -r name _; do
        [ -n "$name" ] || continue
        if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$name")
        fi
    done < <(sed 's/#.*//' "$list")
done
[ ${#missing[@]} -gt 0 ] || exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The package index may be stale or absent on a new machine: refresh it once.
if ! "${sudo[@]}" apt-get install -y -q "${missing[@]}"; then
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi
