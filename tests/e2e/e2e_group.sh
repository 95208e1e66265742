#!/bin/sh
# e2e_group.sh LAUNCHER FILTER E2E_TESTS EMULATOR...
# Runs the end-to-end tests selected by FILTER (gtest's a.*:b.* form) against
# LAUNCHER instead of the built file, and fails unless every selected group ran and
# passed: a filter that no longer matches would otherwise pass with nothing run.
set -eu
launcher=$1 filter=$2 tests=$3
shift 3  # the rest runs a Windows program: env WINEPREFIX=... wine64

[ -f "$launcher" ] || { printf 'no launcher at %s\n' "$launcher"; exit 1; }
output=$(mktemp)
trap 'rm -f "$output"' EXIT

status=0
# The test programs read Windows paths: Wine shows the Unix root as Z:.
windows_launcher=Z:$(printf '%s' "$launcher" | tr / '\\')
E2E_LAUNCHER=$windows_launcher "$@" "$tests" --gtest_filter="$filter" </dev/null >"$output" 2>&1 || status=$?
tr -d '\r' <"$output"
[ $status -eq 0 ] || exit $status

old_ifs=$IFS
IFS=:
for pattern in $filter; do
  group=${pattern%\*}
  if ! tr -d '\r' <"$output" | grep -qF "[       OK ] $group"; then
    printf 'FAIL: nothing of %s ran\n' "$pattern"
    status=1
  fi
done
IFS=$old_ifs
exit $status
