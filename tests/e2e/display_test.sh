#!/bin/sh
# display_test.sh consoles|failure-box|input-idle DISPLAY_DIR WORKDIR GUI_PARENT STAND_IN DRIVER LAUNCHER LAUNCHERW PRODUCT_NAME
#
# The launchers as a program of the GUI subsystem (Explorer, a shortcut, a
# scheduler) starts them, on the X display of display.sh, which is asked for the
# windows that appear: every window mapped on it while a case runs is counted
# (xev), so that a console window that shows only for a moment counts too.
#
# consoles: for each set of creation flags such a caller uses, the stand-in
#   runtime started directly (the control), through launcher.exe and through
#   launcherw.exe; it writes its console state. launcher.exe must leave the child
#   exactly as the direct start does, windows included; launcherw.exe must give it
#   a console without a window, and no window may appear.
# failure-box: launcherw.exe with its runtime missing. Without standard handles it
#   shows the failure line in a box of its own, titled with the product name,
#   which this test answers; then it exits with 1. So it does when its standard
#   error takes no write. With a standard error it writes the line there and shows
#   nothing. On a window station that is not interactive it shows nothing and
#   exits with 1 at once.
# input-idle: a caller that waits for launcherw.exe to be idle goes on while the
#   application runs, as for a GUI program that waits reading its messages, and
#   unlike one that waits in WaitForSingleObject (the two controls).
#
# The Wine is wine.sh's choice (x64, or ARM64 where WINE_ARM64_ROOT is set).
set -eu
mode=$1 display_dir=$2 work=$3 gui_parent=$4 stand_in=$5 driver=$6 launcher=$7 launcherw=$8 product_name=$9
repo=$(cd "$(dirname "$0")/../.." && pwd)
display=$(cat "$display_dir/display")
export DISPLAY="$display"

status=0
fail() {
  printf 'FAIL %s\n' "$1"
  status=1
}

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

wine() {
  env WINEPREFIX="$display_dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 \
    LC_ALL=C.UTF-8 sh "$repo/cmake/wine.sh" "$@"
}

# --- Watching the display ------------------------------------------------------------

# xev reports what happens to the root window's children, among them every
# top-level window that is mapped. A property of the root set by this script marks
# the moment xev is known to be listening (set again until xev reports it, since
# xev may not be connected yet), and, set after a case, the moment every event of
# the case has reached it: X delivers events in order.
sync_display() { # PROPERTY
  waited=0
  until grep -q "($1)" "$work/xev.log"; do
    [ $waited -lt 400 ] || { echo "xev does not report the display's events: $(head -c 300 "$work/xev.log")"; exit 1; }
    if ! kill -0 "$xev_pid" 2>/dev/null; then
      return 1
    fi
    [ $((waited % 10)) -ne 0 ] || xprop -root -f "$1" 32c -set "$1" 1 2>>"$work/xprop.log" || true
    sleep 0.05
    waited=$((waited + 1))
  done
}

# Now and then (seen once, under a heavy load) xev cannot open the display that
# every other client of the test uses; it is started again then, at most twice
# in a test, and each time is told.
watcher_restarts=0
watch_start() {
  while :; do
    : >"$work/xev.log"
    stdbuf -oL xev -root -event substructure -event property >"$work/xev.log" 2>&1 &
    xev_pid=$!
    if sync_display E2E_WATCH_START; then
      return
    fi
    watcher_restarts=$((watcher_restarts + 1))
    echo "xev ended at once ($(head -c 200 "$work/xev.log")); starting it again, $watcher_restarts of at most 2"
    [ $watcher_restarts -le 2 ] || exit 1
    sleep 1
  done
}

# A console's window belongs to its conhost.exe, which may outlive the programs
# of the case by a moment: it is waited for (up to 20 s) before the case counts
# as over, so that a window it maps late is not lost or counted in the next case.
wait_for_conhosts() {
  waited=0
  while [ $waited -lt 200 ]; do
    found=""
    for process in /proc/[0-9]*; do
      if grep -qa 'conhost\.exe' "$process/cmdline" 2>/dev/null &&
        grep -qaF "WINEPREFIX=$display_dir/wineprefix" "$process/environ" 2>/dev/null; then
        found=yes
        break
      fi
    done
    [ -n "$found" ] || return 0
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "a conhost.exe of the display's prefix is still running after 20 s"
}

# Sets `mapped` to the number of windows mapped since watch_start.
watch_stop() {
  wait_for_conhosts
  sync_display E2E_WATCH_END || { echo "xev ended during the case: $(head -c 300 "$work/xev.log")"; exit 1; }
  kill "$xev_pid" 2>/dev/null || true
  wait "$xev_pid" 2>/dev/null || true
  mapped=$(grep -c '^MapNotify' "$work/xev.log" || true)
}

# --- The installation ----------------------------------------------------------------

root="$work/App $(printf '\303\234')"
rm -rf "$work"
mkdir -p "$root/node-runtime" "$root/dist"
cp "$launcher" "$root/tool.exe"
cp "$launcherw" "$root/toolw.exe"
cp "$stand_in" "$root/node-runtime/node.exe"
: >"$root/dist/index.cjs"
runtime=$(windows_path "$root/node-runtime/node.exe")

# from_caller LABEL FLAGS PROGRAM: starts PROGRAM from the GUI caller with FLAGS
# while the display is watched, prints what it saw under LABEL and checks that
# the caller reports exit code 0; sets `seen` to the stand-in's console state (or
# "none" when it did not run) and the number of windows shown.
from_caller() {
  rm -f "$work/state.txt"
  watch_start
  E2E_CONSOLE_STATE=$(windows_path "$work/state.txt") wine "$gui_parent" "$2" "$3" </dev/null >"$work/caller.txt" 2>&1 ||
    true
  watch_stop
  exit_line=$(tr -d '\r' <"$work/caller.txt")
  seen="$(cat "$work/state.txt" 2>/dev/null || echo none), windows shown: $mapped"
  printf 'flags 0x%s  %-22s %s\n' "$2" "$1:" "$seen"
  [ "$exit_line" = "exit: 0x00000000" ] || fail "flags 0x$2, $1: $exit_line"
}

# The console state a direct start gives, as a GUI caller's flags ask for it, on
# an interactive window station, and the windows that show: a console window for
# flags 0 and CREATE_NEW_CONSOLE, none for CREATE_NO_WINDOW, no console at all
# for DETACHED_PROCESS. This is the control: the probe and the display see
# consoles and windows.
direct_state() {
  case $1 in
  0 | 10) echo "console=yes window=yes stdout=console station=interactive, windows shown: 1" ;;
  8000000) echo "console=yes window=no stdout=console station=interactive, windows shown: 0" ;;
  8) echo "console=no window=no stdout=other station=interactive, windows shown: 0" ;;
  esac
}

consoles() {
  # As a caller passes them: none, CREATE_NEW_CONSOLE, CREATE_NO_WINDOW, DETACHED_PROCESS.
  for flags in 0 10 8000000 8; do
    from_caller "started directly" "$flags" "$runtime"
    direct=$seen
    [ "$direct" = "$(direct_state "$flags")" ] || fail "control: flags 0x$flags, started directly: not $(direct_state "$flags")"

    from_caller "through launcher.exe" "$flags" "$(windows_path "$root/tool.exe")"
    [ "$seen" = "$direct" ] || fail "flags 0x$flags: through launcher.exe, not as started directly"

    from_caller "through launcherw.exe" "$flags" "$(windows_path "$root/toolw.exe")"
    [ "$seen" = "console=yes window=no stdout=console station=interactive, windows shown: 0" ] ||
      fail "flags 0x$flags: through launcherw.exe, not a console without a window, or a window shown"
  done
}

# expect_box LABEL: starts launcherw.exe (its runtime missing) from the GUI caller,
# with what the environment gives the caller, and expects the failure line in a
# box of its own, which it answers, then exit code 1 and no other window.
expect_box() {
  watch_start
  wine "$gui_parent" 0 "$toolw" </dev/null >"$work/caller.txt" 2>&1 &
  caller_pid=$!
  box=""
  waited=0
  while [ -z "$box" ] && [ $waited -lt 300 ]; do
    box=$(xdotool search --onlyvisible --class 'toolw.exe' 2>/dev/null | head -n 1 || true)
    [ -n "$box" ] || { sleep 0.1; waited=$((waited + 1)); }
  done
  if [ -z "$box" ]; then
    fail "$1: no window of launcherw.exe appeared"
  else
    title=$(xdotool getwindowname "$box")
    text=$(wine "$gui_parent" --box-text "$product_name" </dev/null | tr -d '\r')
    printf '%s: a window titled "%s" that says "%s"\n' "$1" "$title" "$text"
    [ "$title" = "$product_name" ] || fail "$1: the box is titled \"$title\", not \"$product_name\""
    [ "$text" = "$expected_line" ] || fail "$1: the box does not show the failure line"
    # without a window manager xdotool warns about focus
    xdotool key --window "$box" Return 2>"$work/xdotool.log"
  fi
  wait "$caller_pid" || true
  watch_stop
  exit_line=$(tr -d '\r' <"$work/caller.txt")
  printf '%s: %s after the box was answered, windows shown: %s\n' "$1" "$exit_line" "$mapped"
  [ "$exit_line" = "exit: 0x00000001" ] || fail "$1: $exit_line, expected exit code 1"
  [ "$mapped" = 1 ] || fail "$1: $mapped windows shown, not the box alone"
}

failure_box() {
  rm "$root/node-runtime/node.exe"
  toolw=$(windows_path "$root/toolw.exe")
  message=$(wine "$driver" message 2 </dev/null | tr -d '\r')
  expected_line="tavrin launcher: fork/exec $runtime: $message"

  # No standard handles, on the interactive desktop: a box of the launcher's own.
  expect_box "no standard handles"
  # A standard error that takes no write, as a script's console handles are to a
  # program outside the console: the line would be lost, so the box shows it.
  export E2E_STDERR_FILE E2E_STDERR_ACCESS
  E2E_STDERR_FILE=$(windows_path "$work/read-only.txt") E2E_STDERR_ACCESS=read
  expect_box "an unwritable standard error"
  unset E2E_STDERR_FILE E2E_STDERR_ACCESS
  [ ! -s "$work/read-only.txt" ] || fail "an unwritable standard error: something was written to it"

  # A standard error: the line goes there, and nothing shows.
  watch_start
  E2E_STDERR_FILE=$(windows_path "$work/stderr.txt") wine "$gui_parent" 0 "$toolw" </dev/null >"$work/caller.txt" 2>&1 ||
    true
  watch_stop
  exit_line=$(tr -d '\r' <"$work/caller.txt")
  printf 'a standard error: %s, windows shown: %s, standard error: %s\n' "$exit_line" "$mapped" "$(cat "$work/stderr.txt")"
  [ "$exit_line" = "exit: 0x00000001" ] || fail "a standard error: $exit_line, expected exit code 1"
  [ "$mapped" = 0 ] || fail "a standard error: $mapped windows shown"
  [ "$(cat "$work/stderr.txt")" = "$expected_line" ] || fail "a standard error: not the failure line"
  [ "$(tail -c 1 "$work/stderr.txt" | od -An -c | tr -d ' ')" = '\n' ] || fail "a standard error: no line feed"

  # Unattended: a window station that is not interactive, where a box would wait
  # for a click nobody can give (the caller gives up after 60 s). Control: a
  # program started there sees its station so.
  rm -f "$work/state.txt"
  cp "$stand_in" "$work/control.exe"
  E2E_WINDOW_STATION="e2e-unattended-control-$$" E2E_CONSOLE_STATE=$(windows_path "$work/state.txt") \
    wine "$gui_parent" 8 "$(windows_path "$work/control.exe")" </dev/null >"$work/caller.txt" 2>&1 || true
  station=$(sed -n 's/.* station=//p' "$work/state.txt" 2>/dev/null)
  printf 'not interactive, control: a program started there sees its station as %s\n' "${station:-(nothing)}"
  [ "$station" = hidden ] || fail "control: the new window station is not seen as one that is not interactive"

  watch_start
  E2E_WINDOW_STATION="e2e-unattended-$$" wine "$gui_parent" 0 "$toolw" </dev/null >"$work/caller.txt" 2>&1 || true
  watch_stop
  exit_line=$(tr -d '\r' <"$work/caller.txt")
  printf 'not interactive: %s, windows shown: %s\n' "$exit_line" "$mapped"
  [ "$exit_line" = "exit: 0x00000001" ] || fail "not interactive: $exit_line, expected exit code 1 without a box"
  [ "$mapped" = 0 ] || fail "not interactive: $mapped windows shown"
}

# Callers that wait for a program to be idle (WaitForInputIdle: WinExec, the shell
# and .NET do) before they go on, while the stand-in is held running. The
# controls are GUI programs of both kinds: one that waits for its child reading
# its message queue is idle while the child runs; one that waits in
# WaitForSingleObject never is. launcherw.exe must be the first kind.
# idle_case LABEL EXPECTED PROGRAM [ARGUMENT...]
idle_case() {
  label=$1 expected=$2
  shift 2
  wine "$gui_parent" --input-idle "$@" </dev/null >"$work/caller.txt" 2>&1 || true
  report=$(tr -d '\r' <"$work/caller.txt")
  printf '%-22s %s\n' "$label:" "$(echo "$report" | tr '\n' ' ')"
  [ "$report" = "$(printf 'idle: %s\nexit: 0x00000000' "$expected")" ] ||
    fail "$label: not \"idle: $expected\" and exit code 0"
}

input_idle() {
  idle_case "message-loop control" "while running" "$(windows_path "$gui_parent")" --wait message-loop "$runtime"
  idle_case "plain-wait control" "timed out" "$(windows_path "$gui_parent")" --wait plain "$runtime"
  idle_case "launcherw.exe" "while running" "$(windows_path "$root/toolw.exe")"
  # A caller that asked for no busy pointer waits for idle all the same.
  E2E_FEEDBACK_OFF=1
  export E2E_FEEDBACK_OFF
  idle_case "launcherw.exe, feedback off" "while running" "$(windows_path "$root/toolw.exe")"
  unset E2E_FEEDBACK_OFF
}

case $mode in
consoles) consoles ;;
failure-box) failure_box ;;
input-idle) input_idle ;;
*)
  echo "usage: display_test.sh consoles|failure-box|input-idle ..." >&2
  exit 2
  ;;
esac
rm -rf "$work"
exit $status
