#!/usr/bin/env bash
# make bench: micro-benchmarks, then the side-by-side comparison.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/bench-out
"$top/tools/install-packages.sh" "$top/bench/packages.txt"
echo "== Micro-benchmarks"
"$top/$build/bench/dotmosaic_micro_bench" --benchmark_min_time=0.2
echo
echo "== Whole programs, interleaved rounds"
python3 "$top/bench/compare.py" --build "$top/$build" --out "$out" --rounds "${BENCH_ROUNDS:-5}"
echo
echo "== The batch converter's peak memory (GNU time -v), against 32 MiB plus the picture's size"
for picture in "$out"/*.bmp; do
    report=$(/usr/bin/time -v "$top/$build/bin/dotmosaic-convert" -o "$out/memory.html" "$picture" 2>&1 >/dev/null)
    peak=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' <<<"$report")
    allowed=$(( 32 * 1024 + $(stat -c %s "$picture") / 1024 ))
    verdict=$([ "$peak" -le "$allowed" ] && echo within || echo OVER)
    printf '%-24s %8d KiB peak, %s %d KiB\n' "$(basename "$picture")" "$peak" "$verdict" "$allowed"
done
rm -f "$out/memory.html"
echo
echo "== The window's Generate against the batch converter"
if [ -x "$top/$build/bench/dotmosaic_window_bench" ]; then
    QT_QPA_PLATFORM=offscreen "$top/$build/bench/dotmosaic_window_bench" "$top/bench-out/noise-3000x2000.bmp" \
        "$top/$build/bin/dotmosaic-convert" 9 2>/dev/null | grep -v "\.html$"
fi
"$top/bench/preview.sh" "$build"
echo
echo "== The window closed during a Generate (Xvfb, openbox)"
"$top/bench/close-during-generate.sh" "$build"
"$top/bench/photos.sh" "$build"
"$top/bench/heif.sh" "$build"
"$top/bench/batch.sh" "$build"
"$top/bench/shrink-difference.sh" "$build"
"$top/bench/page-forms.sh" "$build"
"$top/bench/startup.sh" "$build"
