#!/usr/bin/env bash
# The real program under Xvfb: start to word count, memory, idle wake-ups, and the page's search
# and keystroke-to-frame figures measured in WebKitGTK. TOLVARA_WINDOW_BENCH_REDUCED_MOTION=1 runs
# the probe with the desktop's animations off (the page's reduced motion).
#   bench/window/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-$here/../../build}" && pwd)
exec "$here/../../tests/window/run-in-xvfb.sh" python3 "$here/window_bench.py" "$build_dir" \
  --runs "${TOLVARA_WINDOW_BENCH_RUNS:-10}" ${TOLVARA_WINDOW_BENCH_REDUCED_MOTION:+--reduced-motion}
