#!/usr/bin/env bash
# Starts the built program. Until the window exists this serves the packed
# page on loopback and prints its address.
set -euo pipefail
build_dir=${1:?build dir}
exec "$build_dir/bin/tolvara-serve"
