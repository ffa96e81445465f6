#!/usr/bin/env bash
# The development server of the given build folder on loopback: latency, throughput, memory under
# hostile load, processor time while out of descriptors.
#   bench/serve/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-$here/../../build}
exec python3 "$here/serve-bench.py" "$build_dir/bin/tolvara-serve" "${TOLVARA_SERVE_BENCH_REQUESTS:-300}"
