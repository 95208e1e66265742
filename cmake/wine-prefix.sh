#!/bin/sh
# wine-prefix.sh setup|start|stop PREFIX
# A private Wine prefix for the tests: quiet, Windows 10, no crash dialog (a crashing
# test would otherwise hang), the null display driver (so AllocConsole works headless).
# The Wine is wine.sh's choice: x64, or ARM64 where WINE_ARM64_ROOT is set.
set -eu
action=$1
export WINEPREFIX="$2"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
wine_sh="$(dirname "$0")/wine.sh"
wine() { sh "$wine_sh" "$@"; }
wineserver() { sh "$wine_sh" --server "$@"; }
# The ARM64 root is made on first use; on later ones this only makes sure that
# the machine still runs ARM64 programs (binfmt_misc is gone after a reboot).
if [ -n "${WINE_ARM64_ROOT:-}" ] && [ "$action" != stop ]; then
  bash "$(dirname "$0")/../scripts/arm64-root" >/dev/null
fi
case "$action" in
setup)
  if [ ! -f "$WINEPREFIX/.configured" ]; then
    rm -rf "$WINEPREFIX"
    wine wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    # The settings take effect once this server has gone.
    wineserver -w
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
