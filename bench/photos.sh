#!/usr/bin/env bash
# The photo benchmark (see bench/photos.py): bench/photos.sh [BUILD]
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
echo "== Photos: a 4000 x 3000 JPEG and PNG to a page 200 dots wide"
python3 "$top/bench/photos.py" --build "$top/$build" --out "$top/bench-out" --rounds "${BENCH_ROUNDS:-9}"
