#!/usr/bin/env bash
# Runs a test program of the Windows engine that needs real windows, under Wine on a private Xvfb.
#   display_test.sh PROGRAM PREFIX WORK
# Exits 77 (skipped) with one line when Wine or Xvfb is missing.

set -u
program=$1 prefix=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../wine/wine_env.sh"

need_tools wine wineserver Xvfb
[ -f "$program" ] || skip "the test program was not built ($program)"
[ -d "$prefix/drive_c" ] || die "the Wine prefix was not made: $prefix"

mkdir -p "$work"
trap cleanup EXIT
use_prefix "$prefix"
start_xvfb "$work"
wine "$program" </dev/null 2>&1 | tr -d '\r'
exit "${PIPESTATUS[0]}"
