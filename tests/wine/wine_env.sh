# Shared by the Wine tests: skip checks, a private X server, a private Wine prefix and waiting for
# conditions with deadlines. Sourced, not run. Every process started here is ended by its own id
# (and the prefix's own wineserver) when the test ends.

skip_code=77

skip() {
  echo "skipped: $*"
  exit "$skip_code"
}

die() {
  echo "FAIL: $*" >&2
  exit 1
}

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
  done
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds; fails the test with
# DESCRIPTION when the deadline passes.
wait_for() {
  local seconds=$1 description=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      die "timed out after ${seconds}s waiting for $description"
    fi
    sleep 0.2
  done
}

xvfb_pid=
program_pid=
program_rc=

program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }

# wait_program_end SECONDS DESCRIPTION: waits for the program started in the background as
# $program_pid to end, and puts its exit code in $program_rc.
wait_program_end() {
  wait_for "$1" "$2" program_ended
  wait "$program_pid"
  program_rc=$?
  program_pid=
}

cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then kill "$program_pid" 2>/dev/null; fi
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}

# Starts Xvfb on a free display number and exports DISPLAY.
start_xvfb() {
  local work=$1
  local numberFile=$work/xvfb-display
  rm -f "$numberFile"
  Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp 9>"$numberFile" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for 60 "Xvfb to report its display" test -s "$numberFile"
  export DISPLAY=":$(head -n1 "$numberFile")"
}

# Exports the Wine variables for the prefix in $1: no Mono or Gecko downloads, no menu entries
# or file associations written to the user's desktop, no debug chatter on standard error.
use_prefix() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEARCH=win64
}

# Makes the prefix of use_prefix afresh on a private Xvfb (files in the work folder $1): a server
# left from an earlier run of it goes before its folder does. The first start of Wine is slow, the
# more so on a loaded machine.
make_prefix() {
  local work=$1
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf "$WINEPREFIX"
  start_xvfb "$work"
  wineboot -i >"$work/wineboot.log" 2>&1 || die "wineboot failed: $(tail -n 5 "$work/wineboot.log")"
  wineserver -w
  [ -d "$(local_app_data)" ] || die "the prefix has no local application data folder at $(local_app_data)"
}

# The prefix's local application data folder as a Unix path.
local_app_data() {
  echo "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
}

# The X window id of the top-level window whose name is exactly $1, or nothing.
window_named() {
  xwininfo -root -tree 2>/dev/null | awk -v name=" \"$1\": " 'index($0, name) > 0 { print $1; exit }'
}

# Width and height ("W H") of the X window $1.
window_size() {
  xwininfo -id "$1" 2>/dev/null | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w, h }'
}

# Sends one key to the X window $1, as the user's keyboard would.
press() {
  xdotool key --window "$1" "$2" 2>/dev/null
}

# A stand-in for xdg-open, Wine's hand-off to the desktop's browser: for each call it appends the
# number of arguments and then each argument on its own line.
make_stand_in_xdg_open() {
  local bin=$1 log=$2
  mkdir -p "$bin"
  cat >"$bin/xdg-open" <<STANDIN
#!/bin/sh
record="\$(printf '%s\n' "\$#" "\$@")"
printf '%s\n' "\$record" >> "$log"
STANDIN
  chmod +x "$bin/xdg-open"
}
