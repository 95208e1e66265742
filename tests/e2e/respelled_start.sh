#!/bin/sh
# respelled_start.sh WORKDIR LAUNCHER STAND_IN DRIVER EMULATOR...
# Starts the launcher from Linux, where Wine keeps the path exactly as typed, once
# through its 8.3 short names and once in upper case, and checks that the runtime
# is told the installation root as the disk spells it. Control: the stand-in,
# started the same way beside it, sees its own path spelled exactly as typed, so
# the launcher really was handed the respelled path to mend.
set -eu
work=$1 launcher=$2 stand_in=$3 driver=$4
shift 4  # the rest runs a Windows program: env WINEPREFIX=... wine64

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

root="$work/Long Installation Name"
rm -rf "$work"
mkdir -p "$root/node-runtime" "$root/dist"
cp "$launcher" "$root/LongLauncherName.exe"
cp "$stand_in" "$root/node-runtime/node.exe"
cp "$stand_in" "$root/LongControlName.exe"
: >"$root/dist/index.cjs"

# The 8.3 and the upper-case spelling of a program in the installation.
short_spelling() { "$@" "$driver" short-path "$program" </dev/null | tr -d '\r\n'; }
upper_spelling() { printf '%s' "$program" | tr '[:lower:]' '[:upper:]'; }

# The stand-in's own module path, from its report (see runtime_stand_in.cpp: the
# module path is followed by five more fields, each ended by a null unit).
reported_module_path() { iconv -f UTF-16LE -t UTF-8 "$report" | tr '\0' '\n' | tail -n 6 | head -n 1; }

program=$(windows_path "$root/LongLauncherName.exe")
short=$(short_spelling "$@")
upper=$(upper_spelling)
program=$(windows_path "$root/LongControlName.exe")
control_short=$(short_spelling "$@")
control_upper=$(upper_spelling)
for spelling in "$short" "$control_short"; do
  case "$spelling" in
  *~*) ;;
  *) printf "no 8.3 form to start from: %s\n" "$spelling"; exit 1 ;;
  esac
done

expected="DAXO_DIST_DIR=$(windows_path "$root")"
report="$work/report.bin"
status=0
for spelling in "$control_short" "$control_upper"; do
  rm -f "$report"
  E2E_REPORT=$(windows_path "$report") "$@" "$spelling" </dev/null || true
  actual=$( [ -f "$report" ] && reported_module_path || echo "(no report)")
  if [ "$actual" != "$spelling" ]; then
    printf "FAIL control: started as %s, the stand-in sees its path as %s: Wine respelled it first\n" \
      "$spelling" "$actual"
    status=1
  else
    printf "ok   control: started as %s, the stand-in sees it so\n" "$spelling"
  fi
done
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
