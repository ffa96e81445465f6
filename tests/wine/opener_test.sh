#!/usr/bin/env bash
# The link opener of the Windows program under Wine: open_url through the permission check, the
# URL scope and ShellExecuteExW. Wine hands web addresses to xdg-open (a stand-in here).
#   opener_test.sh OPENER_PROBE PREFIX WORK
# Exits 77 (skipped) with one line when Wine or Xvfb is missing.

set -u
probe=$1 prefix=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_env.sh"

need_tools wine wineserver Xvfb xwininfo xdotool
[ -f "$probe" ] || skip "the opener probe was not built ($probe)"
[ -d "$prefix/drive_c" ] || die "the Wine prefix was not made: $prefix"

mkdir -p "$work"
trap cleanup EXIT
use_prefix "$prefix"
log=$work/xdg-open.log
rm -rf "$work/bin" "$log"
make_stand_in_xdg_open "$work/bin" "$log"
start_xvfb "$work"

# open URL: prints the probe's answer; its exit code is the probe's.
open_url() { PATH="$work/bin:$PATH" wine "$probe" "$1" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# Refused first: had any of them reached the shell, its record would be in the log before the
# allowed address's.
for url in "ftp://example.org/file.txt" "file:///C:/windows/win.ini" 'C:\windows' "javascript:alert(1)" \
           "https//example.org" " https://example.org/"; do
  answer=$(open_url "$url")
  rc=$?
  [ "$rc" -eq 1 ] || die "$url: exit code $rc, answer $answer"
  [ "$answer" = "Not allowed to open url $url" ] || die "$url: answer was [$answer]"
done

url='https://example.org/a%20b/c?x=1&y=%C3%A9&z=a+b#part-2'
answer=$(open_url "$url")
[ "$answer" = ok ] || die "$url: answer was [$answer]"
link_opened() { [ -s "$log" ]; }
wait_for 120 "the address to reach xdg-open" link_opened
[ "$(cat "$log")" = "$(printf '1\n%s' "$url")" ] || die "xdg-open got: $(cat "$log")"

# Wine has no handler for "tel:": the shell says so in its own message box (the call asks for the
# system's UI, as on Windows), and after OK the answer names a reason although Wine leaves the
# last error at 0.
PATH="$work/bin:$PATH" wine "$probe" "tel:+15551234567" >"$work/tel.txt" 2>/dev/null &
program_pid=$!
shell_box_up() { shell_box=$(window_named Error); [ -n "$shell_box" ]; }
wait_for 120 "the shell's message box for tel:" shell_box_up
xdotool key --window "$shell_box" Return 2>/dev/null
wait_program_end 60 "the tel: call to end"
answer=$(tr -d '\r' <"$work/tel.txt")
[ "$program_rc" -eq 1 ] || die "tel: exit code $program_rc, answer $answer"
grep -Eq '^[^ ].* \(os error [1-9][0-9]*\)$' <<<"$answer" || die "tel: answer was [$answer]"
echo "tel: answered: $answer"
[ "$(cat "$log")" = "$(printf '1\n%s' "$url")" ] || die "xdg-open got more: $(cat "$log")"
# Quotes and blanks reach the shell in URL form, so a handler whose command line quotes its "%1"
# gets the whole address as one argument: a quote can neither end it nor add arguments of its own.
while IFS='|' read -r url expected; do
  : >"$log"
  answer=$(open_url "$url")
  [ "$answer" = ok ] || die "$url: answer was [$answer]"
  wait_for 120 "the address with a quote or a blank to reach xdg-open" link_opened
  [ "$(cat "$log")" = "$(printf '1\n%s' "$expected")" ] || die "$url: xdg-open got: $(cat "$log")"
done <<'CASES'
https://example.org/x" --new-window "https://evil.example/|https://example.org/x%22%20--new-window%20%22https://evil.example/
https://example.org/a b?q=c d#e f|https://example.org/a%20b?q=c%20d#e%20f
CASES
echo "ok: opener"
