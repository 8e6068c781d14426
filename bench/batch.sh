#!/usr/bin/env bash
# The batch benchmark (see bench/batch.py): bench/batch.sh [BUILD]
# BENCH_BATCH_ROUNDS sets the rounds (5).
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
echo "== A batch: 24 photos of 4000 x 3000 (JPEG) to pages 200 dots wide in one run"
python3 "$top/bench/batch.py" --build "$top/$build" --out "$top/bench-out" --rounds "${BENCH_BATCH_ROUNDS:-5}"
