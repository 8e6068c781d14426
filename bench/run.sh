#!/usr/bin/env bash
# make bench: micro-benchmarks, then the side-by-side comparison.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-packages.sh" "$top/bench/packages.txt"
echo "== Micro-benchmarks"
"$top/$build/bench/dotmosaic_micro_bench" --benchmark_min_time=0.2
echo
echo "== Whole programs, interleaved rounds"
python3 "$top/bench/compare.py" --build "$top/$build" --out "$top/bench-out" --rounds "${BENCH_ROUNDS:-5}"
echo
echo "== The window's Generate against the batch converter"
if [ -x "$top/$build/bench/dotmosaic_window_bench" ]; then
    QT_QPA_PLATFORM=offscreen "$top/$build/bench/dotmosaic_window_bench" "$top/bench-out/noise-3000x2000.bmp" \
        "$top/$build/bin/dotmosaic-convert" 9 2>/dev/null | grep -v "\.html$"
fi
"$top/bench/preview.sh" "$build"
