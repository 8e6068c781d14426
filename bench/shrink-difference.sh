#!/usr/bin/env bash
# make bench, how far shrink-on-load is from the exact average: the photo JPEG
# at 4000 x 3000 and at two phone sizes that are no multiple of 8 (4000 x 2252,
# 4080 x 3060), and a sharp black-on-white JPEG (checkerboards of 1 and 8
# pixels, text-like strokes) at 4000 x 3000 and 4000 x 2252, made into pages
# 200, 500 and 1000 dots wide with and without --exact, and the pages
# compared dot by dot (bench/page-difference.py). Without --exact in the
# converter, only the comparing tool's self-test runs.
#   bench/shrink-difference.sh [BUILD]
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
convert="$top/$build/bin/dotmosaic-convert"
make_photo="$top/$build/bench/make-photo"
difference=("python3" "$top/bench/page-difference.py")
out="$top/bench-out/shrink"
mkdir -p "$out"

echo "== Shrink-on-load against the exact average (JPEGs of 4000 x 3000, 4000 x 2252, 4080 x 3060)"
"${difference[@]}" --self-test
if ! "$convert" --help | grep -q -- --exact; then
    echo "note: this converter has no --exact: nothing to compare"
    exit 0
fi

# The pictures, made once and kept (written under another name, then renamed,
# so that a run cut short leaves no partial picture).
make_picture() { # path, width, height, then make-photo's options
    local path=$1 width=$2 height=$3
    shift 3
    if [ ! -e "$path" ]; then
        "$make_photo" "$@" "$width" "$height" "$path.part.jpg"
        mv "$path.part.jpg" "$path"
    fi
}
pictures=()
for size in 4000x3000 4000x2252 4080x3060; do
    pictures+=("$top/bench-out/photo-$size.jpg")
    make_picture "$top/bench-out/photo-$size.jpg" "${size%x*}" "${size#*x}"
done
for size in 4000x3000 4000x2252; do
    pictures+=("$top/bench-out/sharp-$size.jpg")
    make_picture "$top/bench-out/sharp-$size.jpg" "${size%x*}" "${size#*x}" --sharp
done

# The DCT scale the shrink decodes at: the smallest of 1/8, 1/4 and 1/2 that
# leaves at least 2 decoded pixels per dot on both axes (each side rounded up).
scale() { # picture width, picture height, page width, page height
    local s
    for s in 8 4 2; do
        if [ $((($1 + s - 1) / s)) -ge $((2 * $3)) ] && [ $((($2 + s - 1) / s)) -ge $((2 * $4)) ]; then
            echo "1/$s"
            return
        fi
    done
    echo "none"
}

for picture in "${pictures[@]}"; do
    name=$(basename "$picture" .jpg)
    size=${name#*-}
    pw=${size%x*}
    ph=${size#*x}
    for width in 200 500 1000; do
        height=$(((2 * width * ph + pw) / (2 * pw)))
        echo
        echo "-- $name.jpg at --width $width ($width x $height dots, decoded at $(scale "$pw" "$ph" "$width" "$height")):"
        "$convert" --width "$width" -o "$out/$name-$width.html" "$picture" >/dev/null
        "$convert" --exact --width "$width" -o "$out/$name-$width-exact.html" "$picture" >/dev/null
        "${difference[@]}" "$out/$name-$width.html" "$out/$name-$width-exact.html" | sed 's/^/   /'
    done
done
