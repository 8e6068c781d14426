#!/usr/bin/env bash
# Runs each fuzz target for a bounded time: make fuzz [FUZZ_SECONDS=60]
# Crashes are minimised into tests/fuzz-regressions/, which ctest replays.
set -euo pipefail
build=$1
seconds=${2:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
suite=${DOTMOSAIC_BMPSUITE:-$top/tests/data/bmpsuite}
work=$top/fuzz-out
mkdir -p "$work"
status=0
# Leaks inside the decoding libraries themselves are no fault of ours.
export LSAN_OPTIONS=suppressions=$top/fuzz/lsan.supp
for target in BmpReaderFuzzer PipelineFuzzer PngReaderFuzzer JpegReaderFuzzer WebpReaderFuzzer GifReaderFuzzer \
    TiffReaderFuzzer HeifReaderFuzzer; do
    # Each target's seeds, file name ending and dictionary.
    case $target in
        PngReaderFuzzer) seeds=$top/tests/data/pngsuite ext=png dict=() ;;
        JpegReaderFuzzer) seeds=$top/fuzz/corpus/jpeg ext=jpg dict=() ;;
        WebpReaderFuzzer) seeds=$top/fuzz/corpus/webp ext=webp dict=() ;;
        GifReaderFuzzer) seeds=$top/fuzz/corpus/gif ext=gif dict=() ;;
        TiffReaderFuzzer) seeds=$top/fuzz/corpus/tiff ext=tif dict=() ;;
        HeifReaderFuzzer) seeds=$top/fuzz/corpus/heif ext=heic dict=() ;;
        *) seeds=$suite ext=bmp dict=(-dict="$top/fuzz/bmp.dict") ;;
    esac
    corpus=$work/$target-corpus
    mkdir -p "$corpus"
    # Only this run's findings count: earlier ones are kept in the tests already.
    rm -f "$work/$target"-crash-* "$work/$target"-leak-* "$work/$target"-timeout-* "$work/$target"-oom-*
    # Seeds: the suite's pictures, our own corpus and the kept regressions.
    # (The HEIF target's seeds end in .heic and .avif.)
    also=$([ "$target" = HeifReaderFuzzer ] && echo avif || echo "$ext")
    find "$seeds" "$top/fuzz/corpus" "$top/tests/fuzz-regressions" -type f \( -name "*.$ext" -o -name "*.$also" \) -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
    echo "== $target for ${seconds}s"
    if ! (cd "$work" && "$top/$build/fuzz/$target" -max_total_time="$seconds" "${dict[@]}" \
            -rss_limit_mb=4096 -malloc_limit_mb=4096 -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$work/$target-" "$corpus" 2>&1 | tee "$work/$target.log" | grep -E '^#[0-9]+ +(DONE|pulse|INITED)|cov:|stat::|==ERROR|SUMMARY|artifact' | tail -n 12); then
        status=1
    fi
    for crash in "$work/$target"-crash-* "$work/$target"-leak-* "$work/$target"-timeout-* "$work/$target"-oom-*; do
        [ -e "$crash" ] || continue
        name=$(basename "$crash")
        "$top/$build/fuzz/$target" -minimize_crash=1 -max_total_time=60 -exact_artifact_path="$top/tests/fuzz-regressions/$name.$ext" "$crash" >/dev/null 2>&1 || cp "$crash" "$top/tests/fuzz-regressions/$name.$ext"
        echo "kept $top/tests/fuzz-regressions/$name.$ext"
        status=1
    done
done
exit $status
