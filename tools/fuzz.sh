#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs each in turn for
# SECONDS. Not part of the test suite.
#   tools/fuzz.sh [SECONDS] [BUILD_DIR] [TARGET...]     (BUILD_DIR must hold bin/tolvara-pack)
# Targets: serve_asset_request (the asset protocol over the test fixture site), parse_url (parseUrl
# and its read-back property), ipc_call (the command channel from request or message to answer).
# Without names, all of them. Corpora grow in BUILD_DIR/fuzz/. With FUZZ_RUNS=N each target stops
# after N runs instead (SECONDS still caps the time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
build_dir=$(cd "${2:-$root/build}" && pwd)
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(serve_asset_request parse_url ipc_call)
out=$build_dir/fuzz
mkdir -p "$out"

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root" -I"$out")

build_serve_asset_request() {
  "$build_dir/bin/tolvara-pack" --dir "$root/tests/assets/fixtures/site" --out "$out" \
    --name fuzz_site_bundle --function fuzzBundle
  cat > "$out/fuzz_site_bundle.hpp" <<'HPP'
#pragma once
#include "assets/bundle.hpp"
namespace tolvara {
[[nodiscard]] const AssetBundle& fuzzBundle();
}
HPP
  clang++ "${flags[@]}" -Wa,-I"$out" \
    "$root/tools/fuzz/serve_asset_request_fuzz.cpp" \
    "$root"/assets/{siphash,bundle,protocol,sniffer}.cpp "$root"/base/{http,utf8}.cpp \
    "$out/fuzz_site_bundle.cpp" "$out/fuzz_site_bundle.S" \
    $(pkg-config --cflags --libs libbrotlidec) -o "$out/serve_asset_request_fuzz"
  # A few seeds: plain paths, encodings, separators.
  local corpus=$out/corpus
  mkdir -p "$corpus"
  printf '\x01logo.png' > "$corpus/seed-logo"
  printf '\x01%%E1%%80%%81/..\\x.svg?q#f' > "$corpus/seed-encoded"
  printf '\x00//a/./b/' > "$corpus/seed-slashes"
  printf '\x02http://tolvara.localhost.x/%%' > "$corpus/seed-foreign"
}

build_parse_url() {
  clang++ "${flags[@]}" "$root/tools/fuzz/parse_url_fuzz.cpp" "$root/base/url.cpp" "$root/base/utf8.cpp" \
    -o "$out/parse_url_fuzz"
  local corpus=$out/corpus-parse_url
  mkdir -p "$corpus"
  printf 'HTTP://u:p@[::ffff:1.2.3.4]:8080/a/./b/../%%2e%%2E/c?q=\x27"#f`' > "$corpus/seed-special"
  printf 'http:\\\\0x7f.1\\x?y' > "$corpus/seed-ipv4"
  printf 'foo:/.//a/..//b' > "$corpus/seed-no-host"
  printf 'tolvara://LocalHost:0/index.html' > "$corpus/seed-custom"
  printf 'mailto:a@b.example?subject=%%0A' > "$corpus/seed-opaque"
}

build_ipc_call() {
  clang++ "${flags[@]}" "$root/tools/fuzz/ipc_call_fuzz.cpp" \
    "$root"/host/{application,args,builtin_groups,ipc,link_opener,permissions,startup_scripts,task_pool,system_posix,base_folders_posix}.cpp \
    "$root"/base/{glob,http,url,utf8}.cpp \
    "$root/config/semver.cpp" "$build_dir/host/generated/host_scripts.cpp" -pthread \
    -o "$out/ipc_call_fuzz"
  # First byte even: a posted message (page URL, newline, text); odd: a request (command, type,
  # origin, body). A byte 0x01 stands for the right key.
  local corpus=$out/corpus-ipc_call
  mkdir -p "$corpus"
  local page='tolvara://localhost/index.html'
  local n=0 command payload
  for command in 'plugin:app|version' 'plugin:opener|open_url' 'plugin:path|join' 'plugin:path|resolve_directory' \
                 'plugin:event|listen' 'plugin:event|emit' 'plugin:window|theme' 'plugin:opener|reveal_item_in_dir' \
                 'plugin:opener|open_path' 'nothing'; do
    case "$command" in
      *open_url) payload='{"url":"https://example.org/a?b#c","with":"inAppBrowser"}' ;;
      *join) payload='{"paths":["/a","../b","c/./d"]}' ;;
      *resolve_directory) payload='{"directory":12,"path":"x"}' ;;
      *listen) payload='{"event":"e","target":{"kind":"Any"},"handler":3}' ;;
      *emit) payload='{"event":"e","payload":{"t":"\u2028<\/script>"}}' ;;
      *reveal_item_in_dir) payload='{"paths":["/tmp/a","/tmp/b/c"]}' ;;
      *) payload='{}' ;;
    esac
    printf '\x00%s\n{"callback":1,"error":2,"document":"d0c","cmd":"%s","key":"\x01","payload":%s}' "$page" "$command" "$payload" \
      > "$corpus/seed-message-$n"
    printf '\x01%s\napplication/json\ntolvara://localhost\n%s' "$command" "$payload" > "$corpus/seed-request-$n"
    n=$((n + 1))
  done
}

corpus_of() { [ "$1" = serve_asset_request ] && echo "$out/corpus" || echo "$out/corpus-$1"; }

for target in "${targets[@]}"; do
  case "$target" in
    serve_asset_request|parse_url|ipc_call) "build_$target" ;;
    *) echo "fuzz.sh: no target named $target" >&2; exit 2 ;;
  esac
done
for target in "${targets[@]}"; do
  echo "== $target: $seconds s"
  runs=()
  [ -z "${FUZZ_RUNS:-}" ] || runs=(-runs="$FUZZ_RUNS")
  "$out/${target}_fuzz" -max_total_time="$seconds" "${runs[@]}" -max_len=4096 -print_final_stats=1 "$(corpus_of "$target")"
done
