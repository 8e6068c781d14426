#!/usr/bin/env bash
# Converts every picture of the test suites (tests/data and the fuzz corpus)
# with two converters and compares what each gives: the page byte for byte
# and the message. A change of the readers should leave every page as it was.
#   bench/page-difference-suites.sh OLD-CONVERTER [NEW-CONVERTER] [OPTIONS...]
# The new converter is build/bin/dotmosaic-convert unless named; OPTIONS go
# to both (say --width 40, or --keep-colours). Prints each picture whose page
# or message differs, then a count; exits 1 when a page differs.
set -uo pipefail
cd "$(dirname "$0")/.."
old=${1:?usage: $0 OLD-CONVERTER [NEW-CONVERTER] [OPTIONS...]}
new=${2:-build/bin/dotmosaic-convert}
shift $(($# >= 2 ? 2 : 1))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pictures=0
pages=0
messages=0
while IFS= read -r -d '' picture; do
    pictures=$((pictures + 1))
    for side in old new; do
        converter=$old
        [ "$side" = new ] && converter=$new
        "$converter" "$@" -o "$work/$side.html" -- "$picture" >/dev/null 2>"$work/$side.err"
        echo "exit $?" >>"$work/$side.err"
        # The message names the picture; only what follows it is compared.
        sed -i "s|^[^:]*: $picture: ||" "$work/$side.err"
        [ -e "$work/$side.html" ] || echo "no page" >"$work/$side.html"
    done
    if ! cmp -s "$work/old.html" "$work/new.html"; then
        pages=$((pages + 1))
        echo "page differs: $picture"
    fi
    if ! cmp -s "$work/old.err" "$work/new.err"; then
        messages=$((messages + 1))
        echo "message differs: $picture: $(head -1 "$work/old.err") -> $(head -1 "$work/new.err")"
    fi
    rm -f "$work"/old.* "$work"/new.*
done < <(find tests/data fuzz/corpus -type f ! -name '*.md' ! -name '*.txt' -print0 | sort -z)
echo "$pictures pictures: $pages pages differ, $messages messages differ"
[ "$pages" -eq 0 ]
