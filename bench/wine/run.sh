#!/usr/bin/env bash
# The Windows program under Wine on Xvfb, loader beside it, no engine runtime: time from starting
# it to the missing-runtime dialog's window, median of five runs (the first start of the prefix is
# made beforehand and not counted). Also the executable's size.
#   bench/wine/run.sh BUILD_DIR
set -uo pipefail
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/wine/wine_env.sh"
# A missing tool leaves this section out; it is not a failure of the benchmarks.
skip_code=0

exe=$build_dir/windows/bin/tolvara-dictionary.exe
sdk=$(sed -n 's/^TOLVARA_WEBVIEW2_SDK:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null)
loader=$sdk/build/native/x64/WebView2Loader.dll
need_tools wine wineserver wineboot Xvfb xwininfo xdotool
[ -f "$exe" ] || skip "no Windows program at $exe (build the target tolvara_windows)"
[ -f "$loader" ] || skip "no WebView2Loader.dll at $loader"

work=$build_dir/bench-wine
mkdir -p "$work/app"
cp "$exe" "$loader" "$work/app/"
trap cleanup EXIT
use_prefix "$work/prefix"
start_xvfb "$work"
if [ ! -d "$WINEPREFIX/drive_c" ]; then
  wineboot -i >"$work/wineboot.log" 2>&1 || die "wineboot failed"
  wineserver -w
fi

echo "executable: $(stat -c %s "$exe") bytes"
times=()
for run in 1 2 3 4 5; do
  wine "$work/app/tolvara-dictionary.exe" 2>"$work/stderr" &
  program_pid=$!
  start=$(date +%s%N)
  dialog_up() { dialog=$(window_named Error); [ -n "$dialog" ]; }
  wait_for 180 "the dialog" dialog_up
  times+=($((($(date +%s%N) - start) / 1000000)))
  press "$dialog" Return
  ended() { ! kill -0 "$program_pid" 2>/dev/null; }
  wait_for 60 "the program to end" ended
  wait "$program_pid"
  program_pid=
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "start to missing-runtime dialog: median $(sed -n 3p <<<"$sorted") ms (runs: ${times[*]} ms)"
