#!/usr/bin/env bash
# Page timings in Chromium through the development server of the given build folder.
#   bench/page/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-$here/../../build}
exec node "$here/page-bench.mjs" --serve "$build_dir/bin/tolvara-serve" --runs "${TOLVARA_PAGE_BENCH_RUNS:-5}"
