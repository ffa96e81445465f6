#!/usr/bin/env bash
# The real Windows program under Wine on Xvfb, with WebView2Loader.dll beside it and no WebView2
# runtime installed (none exists for Wine).
#   program_test.sh SCENARIO EXE LOADER DIALOG_PROBE PREFIX WORK
# SCENARIO:
#   prefix     makes the private Wine prefix the others share (run once, first)
#   dialog     window "main" at 1100 x 720, data folder, the dialog's texts, its link, OK -> 101
#   scaled     the same window on a 120 dpi display: 1375 x 900
#   no-loader  without WebView2Loader.dll: the broken-installation error and 101, no window
# Exits 77 (skipped) with one line when Wine, Xvfb or the X tools are missing.

set -u
scenario=$1 exe=$2 loader=$3 probe=$4 prefix=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_env.sh"

title="Tolvara Dictionary"
download_page="https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section"
setup_failure="Failed to setup app: Could not find the webview runtime, make sure it is installed"

need_tools wine wineserver wineboot Xvfb xwininfo xdotool
[ -f "$exe" ] || skip "the Windows program was not built ($exe)"
[ -f "$loader" ] || skip "WebView2Loader.dll is not in the SDK folder ($loader)"

mkdir -p "$work"
trap cleanup EXIT
use_prefix "$prefix"

case "$scenario" in
  prefix)
    make_prefix "$work"
    exit 0
    ;;
esac
[ -d "$prefix/drive_c" ] || die "the Wine prefix was not made (run the prefix scenario first): $prefix"

# The program in a folder of its own, as the ZIP unpacks it.
app=$work/app
rm -rf "$app"
mkdir -p "$app"
cp "$exe" "$app/"
[ "$scenario" = no-loader ] || cp "$loader" "$app/"
program="$app/$(basename "$exe")"

set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 ||
    die "cannot set LogPixels to $1 in the prefix"
  wineserver -w
}

start_program() {
  : >"$work/stderr"
  PATH="$work/bin:$PATH" wine "$program" 2>"$work/stderr" &
  program_pid=$!
  started_at=$(date +%s%N)
}

# Waits for the program's end and checks its exit code and its standard error (lines end in CRLF
# on Windows): exactly one line, $2.
expect_end() {
  local code=$1 line=$2
  wait_program_end 120 "the program to end"
  local stderr
  stderr=$(tr -d '\r' <"$work/stderr")
  [ "$program_rc" -eq "$code" ] || die "exit code $program_rc, expected $code; standard error: $stderr"
  [ "$stderr" = "$line" ] || die "standard error was: [$stderr], expected exactly: [$line]"
}

dialog_shown() { wine "$probe" Error >"$work/dialog.txt" 2>/dev/null; }
window_up() { main_window=$(window_named "$title"); [ -n "$main_window" ]; }
dialog_up() { dialog_window=$(window_named Error); [ -n "$dialog_window" ]; }
link_opened() { [ -s "$work/xdg-open.log" ]; }

# The window "main" and the dialog over it; sets main_window and dialog_window.
wait_for_window_and_dialog() {
  wait_for 180 "the window \"$title\"" window_up
  wait_for 120 "the missing-runtime dialog's window" dialog_up
  local shown_at
  shown_at=$(date +%s%N)
  echo "start to dialog: $(((shown_at - started_at) / 1000000)) ms"
  wait_for 120 "the missing-runtime dialog's texts" dialog_shown
}

check_client_size() {
  local expected=$1 size
  size=$(window_size "$main_window")
  [ "$size" = "$expected" ] || die "client area of \"$title\" is $size, expected $expected"
}

case "$scenario" in
  dialog)
    rm -rf "$(local_app_data)/com.tvrlab.dictionary" "$work/bin" "$work/xdg-open.log"
    make_stand_in_xdg_open "$work/bin" "$work/xdg-open.log"
    start_xvfb "$work"
    set_dpi 96
    start_program
    wait_for_window_and_dialog
    check_client_size "1100 720"
    [ -d "$(local_app_data)/com.tvrlab.dictionary" ] ||
      die "no web data folder at $(local_app_data)/com.tvrlab.dictionary"

    expected_text="Could not find the WebView2 Runtime.\\n\\nMake sure it is installed or download it from <a href=\"$download_page\">$download_page</a>\\n\\nYou may have it installed on another user account, but it is not available for this one."
    dialog=$(tr -d '\r' <"$work/dialog.txt")
    grep -qxF "title	Error" <<<"$dialog" || die "dialog title is not \"Error\": $dialog"
    grep -qxF "SysLink	$expected_text" <<<"$dialog" || die "dialog text differs: $dialog"
    grep -qxF "Button	OK" <<<"$dialog" || die "dialog has no OK button: $dialog"
    [ "$(grep -c '^Button' <<<"$dialog")" -eq 1 ] || die "dialog has more than one button: $dialog"

    # Tab reaches the link, Return follows it: the shell's open action, winebrowser, xdg-open.
    press "$dialog_window" Tab
    press "$dialog_window" Return
    wait_for 120 "the link to reach xdg-open" link_opened
    [ "$(cat "$work/xdg-open.log")" = "$(printf '1\n%s' "$download_page")" ] ||
      die "xdg-open got: $(cat "$work/xdg-open.log")"
    program_ended && die "the program ended when the link was followed"
    dialog_shown || die "the dialog closed when the link was followed"

    # Tab moves on to OK; Return presses it.
    press "$dialog_window" Tab
    press "$dialog_window" Return
    expect_end 101 "$setup_failure"
    ;;

  scaled)
    start_xvfb "$work"
    set_dpi 120
    start_program
    wait_for_window_and_dialog
    check_client_size "1375 900"
    press "$dialog_window" Return
    expect_end 101 "$setup_failure"
    set_dpi 96
    ;;

  no-loader)
    start_xvfb "$work"
    start_program
    wait_program_end 120 "the program to end"
    stderr=$(tr -d '\r' <"$work/stderr")
    [ "$program_rc" -eq 101 ] || die "exit code $program_rc, expected 101; standard error: $stderr"
    app_windows=$(winepath -w "$app" 2>/dev/null)
    grep -qF "WebView2Loader.dll" <<<"$stderr" || die "the error does not name WebView2Loader.dll: $stderr"
    grep -qF "$app_windows" <<<"$stderr" || die "the error does not name the folder $app_windows: $stderr"
    grep -qF "installation is broken" <<<"$stderr" || die "the error does not call the installation broken: $stderr"
    [ "$(wc -l <<<"$stderr")" -eq 1 ] || die "more than one line on standard error: $stderr"
    [ -z "$(window_named "$title")" ] || die "a window was opened without the loader"
    ;;

  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "ok: $scenario"
