#!/usr/bin/env bash
# The Windows program under Wine with a damaged WebView2Loader.dll beside it (not a DLL at all):
# exit code 101 and one line on standard error that calls the installation broken and names the
# DLL's own path where the system's message has its place for it, with no "%1" left in it.
#   broken_loader_test.sh EXE PREFIX WORK
# Exits 77 (skipped) with one line when Wine or Xvfb is missing.

set -u
exe=$1 prefix=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../wine/wine_env.sh"

need_tools wine wineserver winepath Xvfb
[ -f "$exe" ] || skip "the Windows program was not built ($exe)"
[ -d "$prefix/drive_c" ] || die "the Wine prefix was not made: $prefix"

mkdir -p "$work"
trap cleanup EXIT
use_prefix "$prefix"
start_xvfb "$work"

app=$work/app
rm -rf "$app"
mkdir -p "$app"
cp "$exe" "$app/"
printf 'this is no DLL\n' >"$app/WebView2Loader.dll"

wine "$app/$(basename "$exe")" 2>"$work/stderr" >/dev/null &
program_pid=$!
wait_program_end 120 "the program to end"
stderr=$(tr -d '\r' <"$work/stderr")
[ "$program_rc" -eq 101 ] || die "exit code $program_rc, expected 101; standard error: $stderr"
[ "$(wc -l <<<"$stderr")" -eq 1 ] || die "more than one line on standard error: $stderr"
app_windows=$(winepath -w "$app" 2>/dev/null)
grep -qF "installation is broken: cannot load WebView2Loader.dll in $app_windows: " <<<"$stderr" ||
  die "the error does not name the DLL's folder: $stderr"
grep -qF "$app_windows\\WebView2Loader.dll" <<<"$stderr" || die "the system's message does not name the DLL: $stderr"
grep -qE '\(os error 193\)$' <<<"$stderr" || die "not the system's reason for a damaged DLL: $stderr"
! grep -qE '%[0-9]' <<<"$stderr" || die "the system's message still has its placeholder: $stderr"
echo "ok: $stderr"
