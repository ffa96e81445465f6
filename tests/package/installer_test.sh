#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own:
#   installer_test.sh SCENARIO SETUP STAGE MAKENSIS SCRIPT DIALOG_PROBE PREFIX WORK
# prefix     makes the Wine prefix the other scenarios share
# install    silent install: files, shortcut, registry entry, nothing under HKLM; silent
#            uninstall keeps the data folder, /PURGE removes it
# upgrade    an older build installed first and running: the newer one refuses (silently, with its
#            exit code) and changes nothing, so does the uninstaller; interactively it asks the
#            user to close the program, and Retry then replaces files and entry
# runtime    the WebView2 Runtime prompt, for each kind of registration
set -u
scenario=$1 setup=$2 stage=$3 makensis=$4 script=$5 probe=$6 prefix=$7 work=$8
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../wine/wine_env.sh"

app_id=com.tvrlab.dictionary
product="Tolvara Dictionary"
version=$(sed -n 's/^project(TolvaraDictionary VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
uninst_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$app_id"
client='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
download_page="https://developer.microsoft.com/en-us/microsoft-edge/webview2/#download-section"
# The files of the install tree, in the order a listing gives them.
files=(LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt WebView2Loader.dll tolvara-dictionary.exe)

need_tools wine wineserver wineboot Xvfb xwininfo lnkinfo
[ -f "$setup" ] || skip "the installer was not built ($setup)"

mkdir -p "$work"
trap cleanup EXIT
use_prefix "$prefix"

if [ "$scenario" = prefix ]; then
  make_prefix "$work"
  exit 0
fi
[ -d "$prefix/drive_c" ] || die "the Wine prefix was not made (run the prefix scenario first): $prefix"
start_xvfb "$work"

user_dir="$prefix/drive_c/users/$(id -un)"
install_dir="$(local_app_data)/Programs/$product"
data_dir="$(local_app_data)/$app_id"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$product.lnk"

# One value of the entry, as `reg query` prints it: "<type> <data>".
reg_value() {
  wine reg query "$uninst_key" /v "$1" 2>/dev/null | tr -d '\r' |
    awk -v name="$1" '$1 == name { $1 = ""; sub(/^ +/, ""); print; exit }'
}
expect_value() {
  local got
  got=$(reg_value "$1")
  [ "$got" = "$2" ] || die "$uninst_key $1 is [$got], expected [$2]"
}
entry_present() { wine reg query "$uninst_key" >/dev/null 2>&1; }
entry_gone() { ! entry_present; }
tree_gone() { [ ! -e "$install_dir" ] && [ ! -e "$shortcut" ]; }

# Runs a Windows program to its end and puts its exit code in $rc.
run_windows() {
  wine "$@" >"$work/run.log" 2>&1 &
  program_pid=$!
  wait_program_end 300 "$(basename "$1") to end"
  rc=$program_rc
}

start_fresh() {
  rm -rf "$install_dir" "$data_dir" "$shortcut"
  wine reg delete "$uninst_key" /f >/dev/null 2>&1 || true
  entry_gone || die "cannot clear the entry $uninst_key"
}

# Every file of the tree in place, byte for byte, and nothing else but the uninstaller.
expect_tree() {
  local tree=$1 name
  for name in "${files[@]}"; do
    cmp -s "$tree/$name" "$install_dir/$name" || die "$install_dir/$name differs from $tree/$name (or is missing)"
  done
  local listing
  listing=$(cd "$install_dir" && ls -A | sort | tr '\n' ' ')
  [ "$listing" = "$(printf '%s\n' "${files[@]}" uninstall.exe | sort | tr '\n' ' ')" ] ||
    die "the install folder holds: $listing"
}

expect_entry() {
  local v=$1 win_dir
  win_dir=$(winepath -w "$install_dir" 2>/dev/null)
  expect_value DisplayName "REG_SZ $product"
  expect_value DisplayVersion "REG_SZ $v"
  expect_value Publisher "REG_SZ tvrlab"
  expect_value DisplayIcon "REG_SZ $win_dir\\tolvara-dictionary.exe"
  expect_value InstallLocation "REG_SZ $win_dir"
  expect_value UninstallString "REG_SZ \"$win_dir\\uninstall.exe\""
  expect_value QuietUninstallString "REG_SZ \"$win_dir\\uninstall.exe\" /S"
  expect_value NoModify "REG_DWORD 0x1"
  expect_value NoRepair "REG_DWORD 0x1"
  # The folder's size in KiB, as measured here (rounded down per file or in total: within 8 KiB).
  local bytes kib got
  bytes=$(find "$install_dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  kib=$((bytes / 1024))
  got=$(reg_value EstimatedSize)
  [[ $got =~ ^REG_DWORD\ 0x([0-9a-f]+)$ ]] || die "EstimatedSize is [$got]"
  got=$((16#${BASH_REMATCH[1]}))
  [ $((got - kib)) -le 8 ] && [ $((kib - got)) -le 8 ] || die "EstimatedSize $got KiB, the folder holds $kib KiB"
}

lnk_field() { sed -n "s/^\t$1\t*: //p" <<<"$2" | head -n 1; }
expect_shortcut() {
  [ -f "$shortcut" ] || die "no Start-menu shortcut at $shortcut"
  local info win_dir
  info=$(lnkinfo "$shortcut" 2>&1)
  win_dir=$(winepath -w "$install_dir" 2>/dev/null)
  [ "$(lnk_field "Local path" "$info")" = "$win_dir\\tolvara-dictionary.exe" ] ||
    die "the shortcut does not point at the program: $info"
  [ "$(lnk_field "Working directory" "$info")" = "$win_dir" ] ||
    die "the shortcut does not start in the program's folder: $info"
}

# Nothing of ours anywhere under HKLM.
expect_nothing_under_hklm() {
  wine reg export HKLM "$work/hklm.reg" /y >/dev/null 2>&1 || die "cannot export HKLM"
  if iconv -f UTF-16LE -t UTF-8 "$work/hklm.reg" 2>/dev/null | grep -iE 'tolvara|tvrlab' >"$work/hklm-ours.txt"; then
    die "HKLM holds: $(head -n 5 "$work/hklm-ours.txt")"
  fi
}

case "$scenario" in
  install)
    start_fresh
    run_windows "$setup" /S
    [ "$rc" -eq 0 ] || die "silent install ended with $rc: $(cat "$work/run.log")"
    expect_tree "$stage"
    expect_entry "$version"
    expect_shortcut
    expect_nothing_under_hklm
    # The installed read-me tells how to start and remove the program, and a sample build says so.
    readme=$(tr -d '\r' <"$install_dir/README.txt")
    grep -qF "Start menu" <<<"$readme" || die "the installed read-me does not say how to start the program"
    grep -qF "Remove my settings" <<<"$readme" || die "the installed read-me does not say what removing keeps"
    case "$(basename "$setup")" in
      *-sample-*) grep -qF "sample dictionary" <<<"$readme" || die "a sample build's read-me does not say so" ;;
      *) if grep -qF "sample dictionary" <<<"$readme"; then die "the read-me calls a real dictionary a sample"; fi ;;
    esac

    # The theme choice of a run, then a silent uninstall: it goes, the data folder stays.
    mkdir -p "$data_dir/EBWebView"
    echo kept >"$data_dir/EBWebView/Local State"
    run_windows "$install_dir/uninstall.exe" /S
    wait_for 120 "the uninstaller to remove the program" tree_gone
    wait_for 60 "the uninstaller to remove the entry" entry_gone
    [ -f "$data_dir/EBWebView/Local State" ] || die "the uninstaller removed the data folder without /PURGE"

    run_windows "$setup" /S
    [ "$rc" -eq 0 ] || die "second silent install ended with $rc"
    expect_tree "$stage"
    run_windows "$install_dir/uninstall.exe" /S /PURGE
    wait_for 120 "the uninstaller to remove the program" tree_gone
    wait_for 60 "the uninstaller to remove the entry" entry_gone
    wait_for 60 "/PURGE to remove the data folder" test ! -e "$data_dir"
    ;;

  upgrade)
    start_fresh
    # An older build: the same tree with another program file (extra bytes at the end still
    # make a program that starts) and an older version.
    old=$work/old-stage
    rm -rf "$old"
    cp -r "$stage" "$old"
    printf 'older build' >>"$old/tolvara-dictionary.exe"
    "$makensis" -V1 -INPUTCHARSET UTF8 -DVERSION=0.0.9 "-DSTAGE=$old" "-DOUTFILE=$work/old-setup.exe" "$script" >"$work/makensis.log" 2>&1 ||
      die "makensis failed: $(tail -n 5 "$work/makensis.log")"
    run_windows "$work/old-setup.exe" /S
    [ "$rc" -eq 0 ] || die "the older build's install ended with $rc"
    expect_tree "$old"
    expect_entry 0.0.9

    # The older program running (without a runtime it waits in its error dialog).
    wine "$install_dir/tolvara-dictionary.exe" >"$work/program.log" 2>&1 &
    running_pid=$!
    dialog_up() { [ -n "$(window_named Error)" ]; }
    wait_for 180 "the installed program's window" dialog_up
    run_windows "$setup" /S
    [ "$rc" -eq 3 ] || die "silent upgrade over a running program ended with $rc, expected 3"
    expect_tree "$old"
    expect_entry 0.0.9
    # In place (_?=), so that the uninstaller's own exit code comes back; a short path, because
    # the uninstaller reads _?= only unquoted and Wine quotes an argument with a space.
    win_dir=$(winepath -s "$(winepath -w "$install_dir" 2>/dev/null)" 2>/dev/null | tr -d '\r')
    [ -n "$win_dir" ] || die "no short path for $install_dir"
    run_windows "$install_dir/uninstall.exe" /S "_?=$win_dir"
    [ "$rc" -eq 3 ] || die "silent uninstall of a running program ended with $rc, expected 3"
    expect_tree "$old"
    entry_present || die "the uninstaller removed the entry of a running program"

    # Interactively the user is asked to close the program first; Retry goes on once it is closed.
    wine reg add "HKCU\\Software\\$client" /v pv /t REG_SZ /d 120.0.2210.91 /f >/dev/null 2>&1 ||
      die "cannot register a stand-in runtime"
    wine "$setup" >"$work/interactive.log" 2>&1 &
    setup_pid=$!
    wizard_window() { wine "$probe" "$product Setup " >"$work/wizard.txt" 2>/dev/null; }
    question() { wine "$probe" "$product Setup" >"$work/question.txt" 2>/dev/null && grep -qF "is running" "$work/question.txt"; }
    wait_for 180 "the installer's wizard" wizard_window
    press "$(window_named "$product Setup ")" Return
    wait_for 120 "the question to close the running program" question
    expect_tree "$old"

    # The user closes the program (its dialog no longer has the focus, so it is ended instead).
    kill "$running_pid" 2>/dev/null
    running_gone() { ! kill -0 "$running_pid" 2>/dev/null; }
    wait_for 120 "the program to end" running_gone
    press "$(window_named "$product Setup")" Return
    upgraded() { cmp -s "$stage/tolvara-dictionary.exe" "$install_dir/tolvara-dictionary.exe" &&
      [ "$(reg_value DisplayVersion)" = "REG_SZ $version" ]; }
    wait_for 120 "Retry to upgrade the closed program" upgraded
    finished() { wizard_window && grep -qF "Finish" "$work/wizard.txt"; }
    wait_for 120 "the installer's last page" finished
    kill "$setup_pid" 2>/dev/null
    wait "$setup_pid" 2>/dev/null
    wine reg delete "HKCU\\Software\\$client" /f >/dev/null 2>&1 || true

    run_windows "$setup" /S
    [ "$rc" -eq 0 ] || die "the silent install over the upgrade ended with $rc"
    expect_tree "$stage"
    expect_entry "$version"
    expect_shortcut
    run_windows "$install_dir/uninstall.exe" /S
    wait_for 120 "the uninstaller to remove the program" tree_gone
    ;;

  runtime)
    make_stand_in_xdg_open "$work/bin" "$work/xdg-open.log"
    set_pv() {
      local hive=$1 value=$2 key
      if [ "$hive" = HKLM ]; then key="HKLM\\Software\\WOW6432Node\\$client"; else key="HKCU\\Software\\$client"; fi
      if [ "$value" = - ]; then
        wine reg delete "$key" /f >/dev/null 2>&1 || true
      else
        wine reg add "$key" /v pv /t REG_SZ /d "$value" /f >/dev/null 2>&1 || die "cannot write $key"
      fi
    }
    # The prompt is a message box titled "<product> Setup"; the wizard's title ends in a space.
    prompt_window() { wine "$probe" "$product Setup" >"$work/prompt.txt" 2>/dev/null; }
    wizard_window() { wine "$probe" "$product Setup " >"$work/wizard.txt" 2>/dev/null; }
    first_window() { prompt_window || wizard_window; }
    # Each case: pv for the machine, pv for the user, whether the prompt must show.
    while read -r machine user prompt; do
      set_pv HKLM "$machine"
      set_pv HKCU "$user"
      rm -f "$work/xdg-open.log" "$work/prompt.txt" "$work/wizard.txt"
      PATH="$work/bin:$PATH" wine "$setup" >"$work/run.log" 2>&1 &
      setup_pid=$!
      wait_for 180 "the installer's first window (machine pv $machine, user pv $user)" first_window
      if [ -s "$work/prompt.txt" ]; then
        [ "$prompt" = yes ] || die "runtime prompt shown with machine pv $machine, user pv $user"
        grep -qF "needs the Microsoft Edge WebView2 Runtime" "$work/prompt.txt" ||
          die "the prompt does not name the runtime: $(cat "$work/prompt.txt")"
        # Yes opens the program's own download page; then the wizard goes on.
        press "$(window_named "$product Setup")" Return
        link_opened() { [ -s "$work/xdg-open.log" ]; }
        wait_for 120 "the download page to reach xdg-open" link_opened
        [ "$(cat "$work/xdg-open.log")" = "$(printf '1\n%s' "$download_page")" ] ||
          die "xdg-open got: $(cat "$work/xdg-open.log")"
        wait_for 120 "the wizard after the prompt" wizard_window
      else
        [ "$prompt" = no ] || die "no runtime prompt with machine pv $machine, user pv $user"
      fi
      grep -qF "Destination Folder" "$work/wizard.txt" ||
        die "the installer's window is not its wizard: $(cat "$work/wizard.txt")"
      kill "$setup_pid" 2>/dev/null
      wait "$setup_pid" 2>/dev/null
      setup_gone() { [ -z "$(window_named "$product Setup ")" ]; }
      wait_for 60 "the installer to close" setup_gone
    done <<'CASES'
- - yes
0.0.0.0 - yes
- 0.0.0.0 yes
120.0.2210.91 - no
0.0.0.0 120.0.2210.91 no
CASES
    set_pv HKLM -
    set_pv HKCU -
    [ ! -e "$install_dir" ] || die "the prompt's installer installed without being asked to"
    ;;

  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
echo "ok: $scenario"
