#!/usr/bin/env bash
# The start-up benchmark (see bench/startup.py): bench/startup.sh [BUILD]
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
echo "== Start-up: --version, and 16 x 16 pictures against djpeg on a 16 x 16 JPEG"
python3 "$top/bench/startup.py" --build "$top/$build" --out "$top/bench-out/startup" --runs "${BENCH_STARTUP_RUNS:-60}"
