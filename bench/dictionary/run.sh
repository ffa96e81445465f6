#!/usr/bin/env bash
# The build's dictionary check and file writer on the dictionary the build uses.
#   bench/dictionary/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-$here/../../build}
dictionary=$(sed -n 's/^TOLVARA_DICTIONARY:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
exec node "$here/check-bench.mjs" "${dictionary:-$here/../../web/data/dictionary.json}" "${TOLVARA_DICTIONARY_BENCH_RUNS:-9}"
