#!/usr/bin/env bash
# Starts the built program. Without a display it runs on a virtual one (Xvfb), waits until the
# page has painted, saves a screenshot to <build>/screenshot.png, prints its path and keeps the
# program running until interrupted (Ctrl+C).
#   tools/run-program.sh <build dir>
set -euo pipefail
build_dir=$(cd "${1:?usage: $0 <build dir>}" && pwd)
program="$build_dir/bin/tolvara-dictionary"
title="Tolvara Dictionary"
if [ ! -x "$program" ]; then
  echo "run-program: $program is missing; build first (./dev.sh build)" >&2
  exit 1
fi

if [ "${2:-}" != "--on-virtual-display" ] && [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi

if [ "${2:-}" != "--on-virtual-display" ]; then
  echo "run-program: no display (DISPLAY is not set): running on a virtual display (Xvfb);" \
       "a screenshot of the window goes to $build_dir/screenshot.png" >&2
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$build_dir" --on-virtual-display
fi

# From here on we are inside xvfb-run.
shot="$build_dir/screenshot.png"
"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; exit 130' INT TERM

# The page has painted once the window exists and two screenshots a moment apart agree and show
# more than one colour (an unpainted web view is a flat background).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; kill "$pid" 2>/dev/null || true' EXIT
painted=no
previous=""
for _ in $(seq 1 120); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && code=0 || code=$?
    echo "run-program: the program ended with exit code $code before its window showed" >&2
    exit "$code"
  fi
  if xwininfo -root -tree 2>/dev/null | grep -q "\"$title\""; then
    import -window root "$tmp/now.png" 2>/dev/null || true
    if [ -s "$tmp/now.png" ]; then
      colours=$(convert "$tmp/now.png" -format '%k' info: 2>/dev/null || echo 0)
      sum=$(md5sum <"$tmp/now.png")
      if [ "$colours" -gt 16 ] && [ "$sum" = "$previous" ]; then
        painted=yes
        break
      fi
      previous=$sum
    fi
  fi
  sleep 0.5
done
if [ -s "$tmp/now.png" ]; then
  cp "$tmp/now.png" "$shot"
  [ "$painted" = yes ] || echo "run-program: the page did not settle within a minute; saving what shows" >&2
  echo "$shot"
fi
echo "run-program: running (pid $pid); press Ctrl+C to stop" >&2
set +e
wait "$pid"
exit $?
