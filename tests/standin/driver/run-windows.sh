#!/usr/bin/env bash
# Runs the cross-built Windows program under Wine with the stand-in WebView2 runtime (test
# fixture): the stand-in DLL beside the program in a folder of its own, the driver running the page
# in Debian's Chromium. On the current display when there is one; without one on Xvfb, where a
# screenshot of the loaded page goes to <build>/windows-screenshot.png. A private Wine prefix under
# the build folder. Ends with the program's exit code, and ends the driver and Chromium with it.
#   run-windows.sh <build dir>
set -uo pipefail
build_dir=$(cd "${1:?usage: $0 <build dir>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
exe="$build_dir/windows/bin/tolvara-dictionary.exe"
dll="$build_dir/windows/standin/WebView2Loader.dll"
title="Tolvara Dictionary"
for f in "$exe" "$dll"; do
  [ -f "$f" ] || { echo "run-windows: $f is missing; build first (./dev.sh build)" >&2; exit 1; }
done
for tool in wine wineserver wineboot node; do
  command -v "$tool" >/dev/null || { echo "run-windows: $tool is not installed" >&2; exit 1; }
done

if [ -z "${DISPLAY:-}" ] && [ "${2:-}" != "--on-virtual-display" ]; then
  echo "run-windows: no display (DISPLAY is not set): running on a virtual display (Xvfb);" \
       "a screenshot of the loaded page goes to $build_dir/windows-screenshot.png" >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$build_dir" --on-virtual-display
fi

export WINEPREFIX="$build_dir/wine-run-prefix"
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -d "$WINEPREFIX/drive_c" ]; then
  echo "run-windows: making a private Wine prefix in $WINEPREFIX (once; slow)" >&2
  wineboot -i >/dev/null 2>&1 || { echo "run-windows: wineboot failed" >&2; exit 1; }
  wineserver -w
fi

run="$build_dir/windows-run"
rm -rf "$run"
mkdir -p "$run/app"
cp "$exe" "$run/app/"
cp "$dll" "$run/app/WebView2Loader.dll"

driver_pid= program_pid=
stop() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null && wait "$driver_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1
}
trap 'stop; exit 130' INT TERM
trap stop EXIT

coproc DRIVER { exec node "$here/driver.mjs" --parent $$ --log "$run/driver.log"; }
driver_pid=$DRIVER_PID
read -r -u "${DRIVER[0]}" ports || { echo "run-windows: the driver did not start (see $run/driver.log)" >&2; exit 1; }
standin=${ports#standin=}
standin=${standin%% *}
control=${ports##*control=}

TOLVARA_WEBVIEW2_STANDIN=$standin wine "$run/app/tolvara-dictionary.exe" &
program_pid=$!

if [ "${2:-}" = "--on-virtual-display" ]; then
  # The page has loaded once its script has taken over the delivered start screen (the load event
  # waits for it, and it writes the theme back); then the window is saved.
  shot="$build_dir/windows-screenshot.png"
  ask() {
    python3 - "$control" "$1" <<'PY'
import json, socket, sys
host, port = sys.argv[1].split(":")
s = socket.create_connection((host, int(port)), timeout=30)
s.sendall((json.dumps({"id": 1, "op": "evaluate", "expression": sys.argv[2]}) + "\n").encode())
reply = json.loads(s.makefile().readline())
print(json.dumps(reply.get("value")))
PY
  }
  deadline=$((SECONDS + 180))
  until [ "$(ask "document.readyState === 'complete' && localStorage.getItem('darkMode') !== null && document.body.innerText.includes('13,700 words')" 2>/dev/null)" = true ]; do
    if ! kill -0 "$program_pid" 2>/dev/null; then break; fi
    if [ "$SECONDS" -ge "$deadline" ]; then echo "run-windows: the page did not load within 3 minutes" >&2; break; fi
    sleep 0.5
  done
  window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1)
  # One more frame after the script ran: wait until two screenshots agree.
  previous=
  for _ in $(seq 1 40); do
    [ -n "$window" ] || break
    import -window "$window" "$run/now.png" 2>/dev/null || break
    sum=$(md5sum <"$run/now.png")
    [ "$sum" = "$previous" ] && break
    previous=$sum
    sleep 0.25
  done
  if [ -s "$run/now.png" ]; then cp "$run/now.png" "$shot" && echo "$shot"; fi
  echo "run-windows: the program keeps running on the virtual display; Ctrl+C ends it" >&2
fi

wait "$program_pid"
code=$?
program_pid=
exit "$code"
