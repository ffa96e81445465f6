#!/usr/bin/env bash
# The real Windows program under Wine on Xvfb with the stand-in WebView2Loader.dll beside it and
# the scripted fake driver (fake_driver.py) at the other end of the connection.
#   standin_test.sh SCENARIO EXE STANDIN_DLL PREFIX WORK [DLL_TEST]
# SCENARIO:
#   program     start-up, requests for the page origin and the command channel, a painted frame,
#               a click and a key in the view, Alt+F4: close, exit code 0, no off-thread call and
#               no call the stand-in lacks
#   scaled      the same on a 120 dpi display: a 1375 x 900 view at scale 1.25
#   no-runtime  without TOLVARA_WEBVIEW2_STANDIN: the missing-runtime dialog, OK -> 101
#   dll         DLL_TEST (the DLL's own GoogleTest program, its driver inside) on the display
# Exits 77 (skipped) with one line when Wine, Xvfb or the X tools are missing.

set -u
scenario=$1 exe=$2 dll=$3 prefix=$4 work=$5 dll_test=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../wine/wine_env.sh"

need_tools wine wineserver winepath Xvfb xwininfo xdotool convert import python3
[ -f "$exe" ] || skip "the Windows program was not built ($exe)"
[ -f "$dll" ] || die "the stand-in DLL was not built ($dll)"

rm -rf "$work"
mkdir -p "$work"
driver_pid=
stop_all() {
  cleanup
  if [ -n "$driver_pid" ] && kill -0 "$driver_pid" 2>/dev/null; then kill "$driver_pid" 2>/dev/null; fi
}
trap stop_all EXIT
use_prefix "$prefix"
[ -d "$prefix/drive_c" ] || die "the Wine prefix was not made (the windows.program.prefix test makes it): $prefix"

# The program in a folder of its own with the stand-in as its loader.
app=$work/app
mkdir -p "$app"
cp "$exe" "$app/"
cp "$dll" "$app/WebView2Loader.dll"
program="$app/$(basename "$exe")"
title="Tolvara Dictionary"

set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 ||
    die "cannot set LogPixels to $1 in the prefix"
  wineserver -w
}
start_xvfb "$work"
dpi=96 width=1100 height=720 scale=1.0
if [ "$scenario" = scaled ]; then
  dpi=120 width=1375 height=900 scale=1.25
  # The other tests of this prefix expect 96.
  trap 'set_dpi 96; stop_all' EXIT
fi
set_dpi "$dpi"

window_up() { main_window=$(window_named "$title"); [ -n "$main_window" ]; }

case "$scenario" in
  no-runtime)
    unset TOLVARA_WEBVIEW2_STANDIN
    wine "$program" 2>"$work/stderr" &
    program_pid=$!
    dialog_up() {
      program_ended && die "the program ended without the dialog; standard error: $(cat "$work/stderr")"
      dialog_window=$(window_named Error)
      [ -n "$dialog_window" ]
    }
    wait_for 180 "the missing-runtime dialog" dialog_up
    press "$dialog_window" Return
    wait_program_end 120 "the program to end"
    [ "$program_rc" -eq 101 ] || die "exit code $program_rc, expected 101: $(cat "$work/stderr")"
    echo "ok: no-runtime"
    exit 0
    ;;
  dll)
    [ -f "$dll_test" ] || die "the DLL's test program was not built ($dll_test)"
    wine "$dll_test" >"$work/out" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] || die "$dll_test failed ($rc): $(tr -d '\r' <"$work/out" | grep -v '^\[       OK \]' | tail -n 60)"
    echo "ok: dll ($(tr -d '\r' <"$work/out" | tail -n 1))"
    exit 0
    ;;
  program | scaled) ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

# A frame of one colour, the size of the view; JPEG keeps it within a few steps.
convert -size "${width}x${height}" xc:'#c81e3c' "$work/frame.jpg" || die "cannot make the test frame"

python3 "$here/fake_driver.py" "$work" "$work/frame.jpg" "$width" "$height" "$scale" >"$work/driver.out" 2>"$work/driver.err" &
driver_pid=$!
wait_for 30 "the fake driver to listen" test -s "$work/port"

driver_failed() {
  die "the fake driver failed: $(cat "$work/driver.err")"
}
reached() {
  grep -qx failed "$work/stage" 2>/dev/null && driver_failed
  grep -qx "$1" "$work/stage" 2>/dev/null && return 0
  program_ended && die "the program ended early; standard error: $(cat "$work/stderr")"
  grep -qx "$1" "$work/stage" 2>/dev/null
}

: >"$work/standin.log"
export TOLVARA_WEBVIEW2_STANDIN="127.0.0.1:$(cat "$work/port")"
TOLVARA_WEBVIEW2_STANDIN_LOG=$(winepath -w "$work/standin.log" 2>/dev/null)
export TOLVARA_WEBVIEW2_STANDIN_LOG
wine "$program" 2>"$work/stderr" &
program_pid=$!

wait_for 240 "the fake driver's checks of the start-up" reached framed
wait_for 60 "the window \"$title\"" window_up
eval "$(xwininfo -id "$main_window" | awk '/Absolute upper-left X:/ { print "left=" $4 } /Absolute upper-left Y:/ { print "top=" $4 }')"

# The frame is painted in the view's child window.
painted() {
  local pixel
  pixel=$(import -window root -crop "1x1+$((left + width / 2))+$((top + height / 2))" -depth 8 txt:- 2>/dev/null | tail -n 1)
  python3 - "$pixel" <<'CHECK'
import re, sys
m = re.search(r"\((\d+),(\d+),(\d+)", sys.argv[1])
sys.exit(0 if m and all(abs(int(a) - b) <= 24 for a, b in zip(m.groups(), (0xc8, 0x1e, 0x3c))) else 1)
CHECK
}
wait_for 60 "the frame to be painted in the view" painted

# A click 40,30 into the view, then a key typed into it.
xdotool mousemove --sync $((left + 40)) $((top + 30)) click 1 || die "xdotool could not click"
wait_for 60 "the click to reach the driver" reached clicked
xdotool key q || die "xdotool could not type"
wait_for 60 "the key to reach the driver" reached typed

# Alt+F4 in the view closes the window; the program closes the controller and ends.
xdotool key alt+F4 || die "xdotool could not press Alt+F4"
wait_for 120 "the driver to see the close" reached closed
wait_program_end 120 "the program to end"
[ "$program_rc" -eq 0 ] || die "exit code $program_rc, expected 0; standard error: $(cat "$work/stderr")"
wait "$driver_pid"
driver_rc=$?
driver_pid=
[ "$driver_rc" -eq 0 ] || driver_failed

# The log is written (so that what it lacks below means something).
grep -q '^connected to the driver at ' "$work/standin.log" && grep -q '^controller closed$' "$work/standin.log" ||
  die "the stand-in's log misses its start or its close: $(cat "$work/standin.log")"
! grep -q '^offThread' "$work/standin.log" || die "calls from other threads: $(grep '^offThread' "$work/standin.log")"
! grep -q '^unimplemented' "$work/standin.log" ||
  die "the program called what the stand-in lacks: $(grep '^unimplemented' "$work/standin.log" | sort -u)"
echo "ok: $scenario"
