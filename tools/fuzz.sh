#!/usr/bin/env bash
# Builds the asset protocol's fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) over the
# test fixture site and runs it. Not part of the test suite.
#   tools/fuzz.sh [SECONDS] [BUILD_DIR]     (BUILD_DIR must hold bin/tolvara-pack)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
build_dir=$(cd "${2:-$root/build}" && pwd)
out=$build_dir/fuzz
mkdir -p "$out/corpus"

"$build_dir/bin/tolvara-pack" --dir "$root/tests/assets/fixtures/site" --out "$out" \
  --name fuzz_site_bundle --function fuzzBundle
cat > "$out/fuzz_site_bundle.hpp" <<'HPP'
#pragma once
#include "assets/bundle.hpp"
namespace tolvara {
[[nodiscard]] const AssetBundle& fuzzBundle();
}
HPP

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root" -I"$out")
clang++ "${flags[@]}" -Wa,-I"$out" \
  "$root/tools/fuzz/serve_asset_request_fuzz.cpp" \
  "$root"/assets/{siphash,bundle,protocol,sniffer,utf8}.cpp \
  "$out/fuzz_site_bundle.cpp" "$out/fuzz_site_bundle.S" \
  $(pkg-config --cflags --libs libbrotlidec) -o "$out/serve_asset_request_fuzz"

# A few seeds: plain paths, encodings, separators.
printf '\x01logo.png' > "$out/corpus/seed-logo"
printf '\x01%%E1%%80%%81/..\\x.svg?q#f' > "$out/corpus/seed-encoded"
printf '\x00//a/./b/' > "$out/corpus/seed-slashes"
printf '\x02http://tolvara.localhost.x/%%' > "$out/corpus/seed-foreign"

exec "$out/serve_asset_request_fuzz" -max_total_time="$seconds" -max_len=4096 \
  -print_final_stats=1 "$out/corpus"
