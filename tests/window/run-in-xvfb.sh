#!/usr/bin/env bash
# Runs a command on a virtual display of its own, whatever DISPLAY says, so window tests never
# touch the desktop they were started from and can run side by side.
#
# Not xvfb-run -a: it guesses a free display from lock files and returns before its server has
# gone, so a test started next to it can pick a number that is still being torn down. Here the
# server picks its own number (-displayfd) and is waited for before we return.
set -euo pipefail
unset WAYLAND_DISPLAY

dir=$(mktemp -d -t tolvara-xvfb.XXXXXX)
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server reads its cookie once at start and ignores the display named beside it; the client
# file is written under the real number once the server has told us which it took.
cookie=$(mcookie)
touch "$dir/server" "$dir/client"
xauth -q -f "$dir/server" add :0 . "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -auth "$dir/server" -screen 0 1920x1080x24 -nolisten tcp \
  3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
number=
read -r number <"$dir/display" || true
if [[ ! $number =~ ^[0-9]+$ ]]; then
  echo "run-in-xvfb: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
xauth -q -f "$dir/client" add ":$number" . "$cookie"

set +e
DISPLAY=":$number" XAUTHORITY="$dir/client" "$@"
status=$?
set -e
exit "$status"
