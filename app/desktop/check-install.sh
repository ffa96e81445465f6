#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs to find, show and
# start the program: the executable, a valid .desktop file, valid AppStream metadata, and one
# hicolor icon per size whose pixels match its folder.
set -euo pipefail
build_dir=${1:?build dir}
sizes=${2:?icon sizes}
sizes=${sizes//;/ }  # a CMake list
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
id=com.tvrlab.dictionary
failures=0
check() { if ! "$@"; then echo "FAILED: $*" >&2; failures=$((failures + 1)); fi; }

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

check test -x "$prefix/bin/tolvara-dictionary"
desktop="$prefix/share/applications/$id.desktop"
check desktop-file-validate "$desktop"
check grep -qx 'Exec=tolvara-dictionary' "$desktop"
check grep -qx "Icon=$id" "$desktop"
check grep -qx 'Name=Tolvara Dictionary' "$desktop"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
check appstreamcli validate --no-net --pedantic "$metainfo"
version=$(sed -n 's/^project(TolvaraDictionary VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
check grep -q "<release version=\"$version\"" "$metainfo"

for size in $sizes; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  if [ ! -f "$icon" ]; then
    echo "FAILED: missing $icon" >&2
    failures=$((failures + 1))
    continue
  fi
  # PNG: width and height are the big-endian words at bytes 16 and 20 of the IHDR chunk.
  read -r w h < <(od -An -tu1 -j16 -N8 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  check test "$w x $h" = "$size x $size"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install tree complete under a scratch prefix"
