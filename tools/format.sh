#!/usr/bin/env bash
# Formats the project's own tracked C and C++ sources with clang-format 14 and the repository's
# .clang-format. Other versions lay code out differently, so only 14 is used.
#   tools/format.sh           rewrite the files in place
#   tools/format.sh --check   change nothing; list the files that differ and fail if any does
#   tools/format.sh [--check] FILE...   only these files (each must be one of the formatted ones)
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
if [ "${1:-}" = "--check" ]; then
  check=true
  shift
fi

formatter=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" --version | grep -q 'version 14\.'; then
    formatter=$candidate
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "format.sh: clang-format 14 is missing (Debian package clang-format)" >&2
  exit 1
fi

# Tracked sources that are not ours to lay out. Empty today: generated code (the stand-in's COM
# stubs, the asset tables) is written into the build folder, and third-party code is not tracked.
excluded='^$'

mapfile -t sources < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp' | grep -Ev "$excluded")
if [ $# -gt 0 ]; then
  selected=()
  for file in "$@"; do
    found=false
    for source in "${sources[@]}"; do
      if [ "$source" = "$file" ]; then found=true; break; fi
    done
    if ! $found; then
      echo "format.sh: $file is not one of the tracked sources that are formatted" >&2
      exit 2
    fi
    selected+=("$file")
  done
  sources=("${selected[@]}")
fi

if $check; then
  differ=()
  for file in "${sources[@]}"; do
    if ! "$formatter" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then differ+=("$file"); fi
  done
  if [ ${#differ[@]} -gt 0 ]; then
    printf '%s\n' "${differ[@]}"
    echo "format.sh: ${#differ[@]} of ${#sources[@]} files differ from .clang-format" >&2
    exit 1
  fi
  echo "format.sh: all ${#sources[@]} files match .clang-format"
else
  "$formatter" --style=file -i "${sources[@]}"
fi
