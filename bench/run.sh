#!/usr/bin/env bash
# Runs every benchmark section and prints its figures.
#   bench/run.sh [BUILD_DIR] [SECTION...]
# A section is a folder bench/<name>/ with an executable run.sh that takes the build folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-$here/../build}" && pwd) || { echo "bench: no build folder ${1:-}" >&2; exit 2; }
shift || true

sections=("$@")
if [ ${#sections[@]} -eq 0 ]; then
  for script in "$here"/*/run.sh; do
    [ -x "$script" ] && sections+=("$(basename "$(dirname "$script")")")
  done
fi

failed=()
for section in "${sections[@]}"; do
  script=$here/$section/run.sh
  if [ ! -x "$script" ]; then
    echo "bench: no section '$section'" >&2
    failed+=("$section")
    continue
  fi
  echo "=== $section"
  if ! "$script" "$build_dir"; then
    failed+=("$section")
  fi
  echo
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed sections: ${failed[*]}" >&2
  exit 1
fi
