#!/usr/bin/env bash
# make bench, how far shrink-on-load is from the exact average: the photo JPEG
# and a sharp black-on-white JPEG (checkerboards of 1 and 8 pixels, text-like
# strokes), both 4000 x 3000, made into pages 200, 500 and 1000 dots wide with
# and without --exact, and the pages compared dot by dot
# (bench/page-difference.py). Without --exact in the converter, only the
# comparing tool's self-test runs.
#   bench/shrink-difference.sh [BUILD]
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
convert="$top/$build/bin/dotmosaic-convert"
make_photo="$top/$build/bench/make-photo"
difference=("python3" "$top/bench/page-difference.py")
out="$top/bench-out/shrink"
mkdir -p "$out"

echo "== Shrink-on-load against the exact average (4000 x 3000 JPEGs)"
"${difference[@]}" --self-test
if ! "$convert" --help | grep -q -- --exact; then
    echo "note: this converter has no --exact: nothing to compare"
    exit 0
fi

# The pictures, made once and kept (written under another name, then renamed,
# so that a run cut short leaves no partial picture).
make_picture() { # path, then make-photo's arguments before WIDTH
    local path=$1
    shift
    if [ ! -e "$path" ]; then
        "$make_photo" "$@" 4000 3000 "$path.part.jpg"
        mv "$path.part.jpg" "$path"
    fi
}
photo="$top/bench-out/photo-4000x3000.jpg"
sharp="$top/bench-out/sharp-4000x3000.jpg"
make_picture "$photo"
make_picture "$sharp" --sharp

# The DCT scale the shrink decodes at: the smallest of 1/8, 1/4 and 1/2 that
# leaves at least 2 decoded pixels per dot on both axes.
scale() { # page width, page height
    local s
    for s in 8 4 2; do
        if [ $((4000 / s)) -ge $((2 * $1)) ] && [ $((3000 / s)) -ge $((2 * $2)) ]; then
            echo "1/$s"
            return
        fi
    done
    echo "none"
}

for picture in "$photo" "$sharp"; do
    name=$(basename "$picture" .jpg)
    for width in 200 500 1000; do
        echo
        echo "-- $name.jpg at --width $width ($width x $((width * 3 / 4)) dots, decoded at $(scale "$width" $((width * 3 / 4)))):"
        "$convert" --width "$width" -o "$out/$name-$width.html" "$picture" >/dev/null
        "$convert" --exact --width "$width" -o "$out/$name-$width-exact.html" "$picture" >/dev/null
        "${difference[@]}" "$out/$name-$width.html" "$out/$name-$width-exact.html" | sed 's/^/   /'
    done
done
