#!/usr/bin/env bash
# make bench, the preview part: photo-like pictures of 0.07, 0.8 and 3
# megapixels in the real window (offscreen), and a small one generated while
# the 0.8 megapixel page is still loading. Prints a Markdown table.
#   bench/preview.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bench="$top/$build/bench/dotmosaic_window_bench"
[ -x "$bench" ] || { echo "no window bench in $build (built without the window?)"; exit 0; }
out="$top/bench-out/preview"
mkdir -p "$out"

run() { # label, then the bench's size arguments
    local label=$1
    shift
    local line
    line=$(QT_QPA_PLATFORM=offscreen "$bench" preview "$out" "$@" 2>/dev/null | tail -1)
    read -r paint load outcome window preview works bound <<<"$line"
    printf '| %s | %s s | %s s (%s) | %s MB | %s MB | %s |\n' "$label" "$paint" "$load" "$outcome" "$window" "$preview" "$works"
    echo "$bound" >"$out/bound"
}

echo
echo "== The preview, photo-like pictures"
echo "| picture | first paint | \"Load complete !!!\" | window peak | preview peak | works after |"
echo "|---|---|---|---|---|---|"
run "320 x 220 (0.07 MP)" 320 220
run "1000 x 800 (0.8 MP)" 1000 800
run "2000 x 1500 (3 MP)" 2000 1500
run "320 x 220 during a 1000 x 800 load" 1000 800 320 220
echo
echo "Times from the completion box's OK; (notice): the preview's own page saying it could not be shown."
echo "Memory bound of the preview: $(cat "$out/bound") MB (DOTMOSAIC_PREVIEW_MEMORY_MB)."
