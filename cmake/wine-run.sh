#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGUMENT...]
# How ctest and gtest discovery run the test programs: under Wine, in the tests'
# private prefix, quietly and in a UTF-8 locale (so that arguments and paths reach
# the program as the right UTF-16 text).
#
# A Linux exit status keeps only the low byte of a Windows exit code, and a program
# that Wine failed to start leaves nothing else behind under WINEDEBUG=-all; so any
# failure here is told with its status, and one that came with no output at all is
# told as a start that went wrong. A test program always writes its first lines
# before it runs anything, so such a run never reached the program, and it is run
# once more; a run that wrote anything keeps its result.
# The Wine is wine.sh's choice: x64, or ARM64 where WINE_ARM64_ROOT is set.
set -u
export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
shift
wine_sh="$(dirname "$0")/wine.sh"
program=$(basename "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# The program's standard output is passed through and kept for the check above.
run() {
  { sh "$wine_sh" "$@"; echo $? >"$work/status"; } | tee "$work/stdout"
  status=$(cat "$work/status")
}

# What a failed run's status means, as far as a Linux status can tell.
describe() {
  hint=""
  case $status in
    53) hint=", the low byte of 0xC0000135 (the program or a DLL it needs was not found)" ;;
    66) hint=", the low byte of 0xC0000142 (a DLL failed to initialise)" ;;
    5) hint=", the low byte of 0xC0000005 (an access violation)" ;;
    3) hint=", as after abort()" ;;
    1) hint=", a program's own failure or a fatal error of Wine" ;;
  esac
  [ "$status" -gt 128 ] && [ "$status" -lt 160 ] && hint=", killed by signal $((status - 128))"
  printf 'status %d (0x%02X)%s' "$status" "$status" "$hint"
}

run "$@"
[ "$status" -eq 0 ] && exit 0
if [ -s "$work/stdout" ]; then
  printf 'wine-run: %s exited with %s\n' "$program" "$(describe)" >&2
  exit "$status"
fi
printf 'wine-run: %s exited with %s and wrote nothing: Wine did not get it started; running it once more\n' \
  "$program" "$(describe)" >&2
run "$@"
[ "$status" -eq 0 ] && exit 0
printf 'wine-run: %s failed again, with %s%s\n' "$program" "$(describe)" \
  "$([ -s "$work/stdout" ] || echo ', again with no output')" >&2
exit "$status"
