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
else
  loader=/usr/lib/wine/wine64
  server=/usr/lib/wine/wineserver
fi
if [ "${1:-}" = --server ]; then
  shift
  exec "$server" "$@"
fi
exec "$loader" "$@"
