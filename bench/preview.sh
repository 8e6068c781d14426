#!/usr/bin/env bash
# make bench, the preview part: noise pictures (every pixel a colour of its
# own, so every pixel is a colour run) of 400 x 400, 1000 x 800 and 3000 x
# 2000 in the real window, and a small one generated while a large page is
# still loading. On a real X display (Xvfb, with openbox as the window
# manager where installed) when xvfb-run is there, else offscreen. Then the
# viewer where a person looks (the first screen of a loading page, the pane
# after its scroll bars are dragged) and the window's start. Prints Markdown
# tables.
#   bench/preview.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
bench="$top/$build/bench/dotmosaic_window_bench"
[ -x "$bench" ] || { echo "no window bench in $build (built without the window?)"; exit 0; }
out="$top/bench-out/preview"
mkdir -p "$out"

if command -v xvfb-run >/dev/null; then
    display="Xvfb 1280 x 1024$(command -v openbox >/dev/null && echo ", openbox")"
    on_display() {
        xvfb-run -a -s "-screen 0 1280x1024x24" sh -c \
            'command -v openbox >/dev/null && { openbox >/dev/null 2>&1 & sleep 1; }; QT_QPA_PLATFORM=xcb "$@"' sh "$@"
    }
else
    display="offscreen"
    on_display() { QT_QPA_PLATFORM=offscreen "$@"; }
fi

run() { # label, then the bench's size arguments
    local label=$1
    shift
    local line
    line=$(on_display "$bench" preview "$out" "$@" 2>/dev/null | tail -1)
    read -r paint load outcome window preview works bound end all <<<"$line"
    printf '| %s | %s s | %s s (%s) | %s s | %s MB | %s MB | %s MB | %s |\n' "$label" "$paint" "$load" "$outcome" \
        "$end" "$window" "$preview" "$all" "$works"
    echo "$bound" >"$out/bound"
}

echo
echo "== The preview, noise pictures ($display)"
echo "| picture | first paint | \"Load complete !!!\" | last row held after scrolling to the end | window peak | renderer peak | window and engine, all processes | works after |"
echo "|---|---|---|---|---|---|---|---|"
run "400 x 400 (160 thousand runs)" 400 400
run "1000 x 800 (800 thousand runs)" 1000 800
run "3000 x 2000 (6 million runs)" 3000 2000
run "320 x 220 during a 240 x 240 load" 240 240 320 220
echo
echo "Times from the completion box's OK; (page): the page given whole to the engine, (viewer): shown by the"
echo "viewer, (notice): the preview's own page saying it could not be shown. All processes: the most their"
echo "resident memory came to together, sampled every 20 ms."
echo "Memory bound of the preview: $(cat "$out/bound") MB (DOTMOSAIC_PREVIEW_MEMORY_MB)."

echo
echo "== The viewer where a person looks ($display)"
echo "Photo-like pictures: the first screen of a loading 1000 x 800 page from the completion box's OK, and the"
echo "pane whole again after its scroll bars are dragged by the mouse to five places of a 3000 x 2000 page,"
echo "from the thumb's release, grabbed every 30 ms (goals: at most 1 s and 0.5 s)."
echo "| round | first screen | jump 1 | jump 2 | jump 3 | jump 4 | jump 5 | worst jump | renderer CPU a jump (median) | whole as first grabbed is as settled | window's longest stall, 3000 x 2000 box to first screen |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for round in 1 2 3; do
    line=$(on_display "$bench" jumps "$out" 2>/dev/null | tail -1)
    read -r first j1 j2 j3 j4 j5 worst cpu settled stall <<<"$line"
    printf '| %s | %s s | %s s | %s s | %s s | %s s | %s s | %s s | %s s | %s | %s s |\n' "$round" "$first" "$j1" \
        "$j2" "$j3" "$j4" "$j5" "$worst" "$cpu" "$settled" "$stall"
done

echo
echo "== The window's start ($display): from exec, five starts (goal: first paint at most 1.0 s)"
echo "| start | native windows made | made | mapped | first paint |"
echo "|---|---|---|---|---|"
for round in 1 2 3 4 5; do
    line=$(on_display env XDG_CONFIG_HOME="$out/settings" "$bench" startup 2>/dev/null | tail -1)
    read -r made madeAt exposed painted <<<"$line"
    printf '| %s | %s | %s s | %s s | %s s |\n' "$round" "$made" "$madeAt" "$exposed" "$painted"
done
