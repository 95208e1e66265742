#!/bin/sh
# respelled_start.sh WORKDIR LAUNCHER STAND_IN DRIVER EMULATOR...
# Starts the launcher from Linux, where Wine keeps the path exactly as typed, once
# through its 8.3 short names and once in upper case, and checks that the runtime
# is told the installation root as the disk spells it.
set -eu
work=$1 launcher=$2 stand_in=$3 driver=$4
shift 4  # the rest runs a Windows program: env WINEPREFIX=... wine64

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

root="$work/Long Installation Name"
rm -rf "$work"
mkdir -p "$root/node-runtime" "$root/dist"
cp "$launcher" "$root/LongLauncherName.exe"
cp "$stand_in" "$root/node-runtime/node.exe"
: >"$root/dist/index.cjs"

tool=$(windows_path "$root/LongLauncherName.exe")
short=$("$@" "$driver" short-path "$tool" </dev/null | tr -d '\r\n')
upper=$(printf '%s' "$tool" | tr '[:lower:]' '[:upper:]')
case "$short" in
*~*) ;;
*) printf "no 8.3 form to start from: %s\n" "$short"; exit 1 ;;
esac

expected="DAXO_DIST_DIR=$(windows_path "$root")"
report="$work/report.bin"
status=0
for spelling in "$short" "$upper"; do
  rm -f "$report"
  code=0
  E2E_REPORT=$(windows_path "$report") "$@" "$spelling" </dev/null || code=$?
  actual=$(iconv -f UTF-16LE -t UTF-8 "$report" | tr '\0' '\n' | grep '^DAXO_DIST_DIR=' || true)
  if [ "$code" -ne 0 ] || [ "$actual" != "$expected" ]; then
    printf "FAIL started as %s: exit %s, got %s, expected %s\n" "$spelling" "$code" "$actual" "$expected"
    status=1
  else
    printf "ok   started as %s\n" "$spelling"
  fi
done
rm -rf "$work"
exit $status
