#!/usr/bin/env bash
# The real program under Xvfb: what reaches the screen (start to the word count, a key to the
# character and the results) against a bare-engine floor, then the DOM figures, memory and idle
# wake-ups. Settings:
#   TOLVARA_WINDOW_BENCH_PIXEL_ROUNDS  interleaved rounds of the on-screen figures (default 8)
#   TOLVARA_WINDOW_BENCH_RUNS          runs of the DOM figures (default 5)
#   TOLVARA_WINDOW_BENCH_BASELINE      another build of the program to run in the same rounds
#   TOLVARA_WINDOW_BENCH_ONLY_PIXELS=1 the on-screen figures alone
#   TOLVARA_WINDOW_BENCH_REDUCED_MOTION=1  the desktop's animations off (the page's reduced motion)
#   bench/window/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-$here/../../build}" && pwd)
exec "$here/../../tests/window/run-in-xvfb.sh" python3 "$here/window_bench.py" "$build_dir" \
  --runs "${TOLVARA_WINDOW_BENCH_RUNS:-5}" --pixel-rounds "${TOLVARA_WINDOW_BENCH_PIXEL_ROUNDS:-8}" \
  ${TOLVARA_WINDOW_BENCH_BASELINE:+--baseline "$TOLVARA_WINDOW_BENCH_BASELINE"} \
  ${TOLVARA_WINDOW_BENCH_ONLY_PIXELS:+--only-pixels} \
  ${TOLVARA_WINDOW_BENCH_REDUCED_MOTION:+--reduced-motion}
