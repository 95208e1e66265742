#!/bin/sh
# wine.sh [--server] ARGUMENT...
# Runs the tests' Wine loader with the arguments (with --server, its wineserver):
# the machine's own x64 Wine, or, where WINE_ARM64_ROOT names an ARM64 Debian root
# (scripts/arm64-root), the ARM64 Wine in that root, which runs under qemu.
set -eu
if [ -n "${WINE_ARM64_ROOT:-}" ]; then
  # qemu looks up every absolute path in the root first, so the ARM64 programs find
  # their libraries there and everything else where it is. Wine's system-call
  # dispatcher uses instructions that qemu's default CPU model rejects.
  export QEMU_LD_PREFIX="$WINE_ARM64_ROOT" QEMU_CPU=neoverse-n1
  loader=$WINE_ARM64_ROOT/usr/lib/wine/wine64
  server=$WINE_ARM64_ROOT/usr/lib/wine/wineserver64
  # So "/" is the root's for this Wine, and it cannot tell which drive holds a
  # folder of the machine's: a program named by its Unix path would see its own
  # path as "unix\...", and the current folder would be refused with a line on
  # standard error. Z: still leads to the machine's "/", so a program is named in
  # that form, and starts in the prefix's drive C:.
  case ${1:-} in
  /*) first=$(printf 'Z:%s' "$1" | tr / '\\') && shift && set -- "$first" "$@" ;;
  esac
  [ -z "${WINEPREFIX:-}" ] || cd "$WINEPREFIX/drive_c" 2>/dev/null || true
else
  loader=/usr/lib/wine/wine64
  server=/usr/lib/wine/wineserver
fi
if [ "${1:-}" = --server ]; then
  shift
  exec "$server" "$@"
fi
exec "$loader" "$@"
