#!/usr/bin/env bash
# Asset bundle figures: lookup, load against a bare Brotli decode, protocol, heap at start.
#   bench/assets/run.sh BUILD_DIR
set -euo pipefail
build_dir=${1:?build dir}
"$build_dir/bench/assets_heap_probe"
echo
"$build_dir/bench/assets_bench" --benchmark_repetitions="${TOLVARA_BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true
