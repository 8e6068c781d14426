#!/usr/bin/env bash
# The HEIC and AVIF benchmark (see bench/heif.py): bench/heif.sh [BUILD]
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
echo "== HEIC and AVIF: a 4000 x 3000 photo to a page 200 dots wide"
python3 "$top/bench/heif.py" --build "$top/$build" --out "$top/bench-out" --rounds "${BENCH_ROUNDS:-5}"
