#!/usr/bin/env bash
# The page's search in WebKitGTK with the build's dictionary (1x) and with one ten times its size
# (10x): ms per search, min/median/max, wall clock and CPU time, the ratio, and the load average;
# and the same for a walk of the records that searches nothing (the memory's own ratio).
#   bench/search/run.sh [BUILD_DIR]
# The 10x dictionary (bench/search/scaled-dictionary.mjs) and a probe build with it go into
# BUILD_DIR/bench-search-10x; only the probe target is built there. Settings:
#   TOLVARA_SEARCH_BENCH_ROUNDS     program starts of each build and search (default 3)
#   TOLVARA_SEARCH_BENCH_BASELINE   a git revision whose search is timed beside this tree's
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build_dir=$(cd "${1:-$root/build}" && pwd)
probe=$build_dir/tests/tolvara-dictionary-probe
if [ ! -x "$probe" ]; then
  echo "search bench: $probe is missing (build with tests on)" >&2
  exit 1
fi

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt" 2>/dev/null || true; }
dictionary=$(cache_value TOLVARA_DICTIONARY)
dictionary=${dictionary:-$root/web/data/dictionary.json}

big_dir=$build_dir/bench-search-10x
mkdir -p "$big_dir"
# Written aside and moved in only when it differs, so an unchanged dictionary leaves the page built.
node "$here/scaled-dictionary.mjs" --times 10 --from "$dictionary" --out "$big_dir/dictionary.json.new"
if cmp -s "$big_dir/dictionary.json.new" "$big_dir/dictionary.json"; then
  rm "$big_dir/dictionary.json.new"
else
  mv "$big_dir/dictionary.json.new" "$big_dir/dictionary.json"
fi

generator=$(cache_value CMAKE_GENERATOR)
build_type=$(cache_value CMAKE_BUILD_TYPE)
cmake -S "$root" -B "$big_dir/build" ${generator:+-G "$generator"} ${build_type:+-DCMAKE_BUILD_TYPE="$build_type"} \
  -DTOLVARA_DICTIONARY="$big_dir/dictionary.json" -DTOLVARA_BUILD_TESTS=ON -DTOLVARA_BUILD_BENCH=OFF >"$big_dir/configure.log" \
  || { cat "$big_dir/configure.log" >&2; exit 1; }
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} cmake --build "$big_dir/build" --target tolvara-dictionary-probe \
  >"$big_dir/build.log" || { tail -n 30 "$big_dir/build.log" >&2; exit 1; }

exec "$root/tests/window/run-in-xvfb.sh" python3 "$here/search_bench.py" \
  --rounds "${TOLVARA_SEARCH_BENCH_ROUNDS:-3}" ${TOLVARA_SEARCH_BENCH_BASELINE:+--baseline "$TOLVARA_SEARCH_BENCH_BASELINE"} \
  "1x=$probe" "10x=$big_dir/build/tests/tolvara-dictionary-probe"
