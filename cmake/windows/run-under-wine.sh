#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix and passes on its output and exit code.
#   run-under-wine.sh PREFIX PROGRAM [ARGS...]
# The prefix is made on first use (tests that start together wait for it). Nothing reaches a
# display: the programs run here make no windows.
set -uo pipefail
prefix=${1:?usage: run-under-wine.sh PREFIX PROGRAM [ARGS...]}
shift
[ $# -ge 1 ] || { echo "run-under-wine: no program given" >&2; exit 2; }

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.tolvara-ready" ]; then
    rm -rf "$prefix"
    wineboot --init </dev/null >"$prefix.log" 2>&1 && wineserver -w && touch "$prefix/.tolvara-ready" || {
      echo "run-under-wine: could not make the Wine prefix $prefix:" >&2
      cat "$prefix.log" >&2
      exit 1
    }
  fi
) 9>"$prefix.lock" || exit 1

# Kept running between tests, on its own descriptors: processes Wine starts for itself would
# otherwise hold the caller's pipes open after the program has ended.
wineserver -p10 </dev/null >/dev/null 2>&1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
wine "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
code=$?
cat "$scratch/out"
cat "$scratch/err" >&2
exit $code
