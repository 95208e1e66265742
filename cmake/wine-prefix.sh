#!/bin/sh
# wine-prefix.sh setup|start|stop PREFIX
# A private Wine prefix for the tests: quiet, Windows 10, no crash dialog (a crashing
# test would otherwise hang), the null display driver (so AllocConsole works headless).
# With WINE_TEST_DISPLAY set (an X display such as :5, see display.sh), the prefix
# draws on that display instead, with Wine's own X11 driver, so that its windows
# can be looked at.
# The Wine is wine.sh's choice: x64, or ARM64 where WINE_ARM64_ROOT is set.
set -eu
action=$1
export WINEPREFIX="$2"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
if [ -n "${WINE_TEST_DISPLAY:-}" ]; then
  export DISPLAY="$WINE_TEST_DISPLAY"
fi
wine_sh="$(dirname "$0")/wine.sh"
wine() { sh "$wine_sh" "$@"; }
wineserver() { sh "$wine_sh" --server "$@"; }
# step COMMAND...: runs a set-up step with its output kept aside; a failed one is
# told with its status and output, since the build shows nothing else of it.
step() {
  log=$(mktemp)
  status=0
  "$@" </dev/null >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "wine-prefix.sh: '$*' failed with status $status:" >&2
    tail -n 20 "$log" >&2
  fi
  rm -f "$log"
  return "$status"
}
# The ARM64 root is made on first use; on later ones this only makes sure that
# the machine still runs ARM64 programs (binfmt_misc is gone after a reboot).
if [ -n "${WINE_ARM64_ROOT:-}" ] && [ "$action" != stop ]; then
  bash "$(dirname "$0")/../scripts/arm64-root" >/dev/null || {
    echo "wine-prefix.sh: scripts/arm64-root failed with status $?" >&2
    exit 1
  }
fi
case "$action" in
setup)
  if [ ! -f "$WINEPREFIX/.configured" ]; then
    rm -rf "$WINEPREFIX"
    step wine wineboot -i
    step wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f
    [ -n "${WINE_TEST_DISPLAY:-}" ] || step wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f
    step wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
    # The settings take effect once this server has gone.
    step wineserver -w
    touch "$WINEPREFIX/.configured"
  fi ;;
start)
  # A persistent server whose helpers hold none of the caller's pipes open.
  # `wineserver -p` does nothing (status 2) while a server is up, such as the one
  # that the build's test discovery left: that one shuts down whenever the tests
  # pause for a few seconds, and the next test starts a cold one. So it is let go
  # first; one that outlives the wait is persistent already, from an earlier run.
  if ! wineserver -p </dev/null >/dev/null 2>&1; then
    timeout 30 sh "$wine_sh" --server -w </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1 || true
  fi
  wine wineboot </dev/null >/dev/null 2>&1 ;;
stop)
  wineserver -k </dev/null >/dev/null 2>&1 || true ;;
*)
  echo "usage: wine-prefix.sh setup|start|stop PREFIX" >&2
  exit 2 ;;
esac
