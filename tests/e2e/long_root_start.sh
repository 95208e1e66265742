#!/bin/sh
# long_root_start.sh WORKDIR LAUNCHER STAND_IN DRIVER EMULATOR...
# Starts the launcher from Linux in installations too deep for a Windows program to
# start it in (its path is 260 units or more): once just past that, and once with a
# path of its own longer than the 1024 units it first asks for. The launcher must
# take its whole path. Whether the runtime can be started that deep is the system's
# to say, so the driver asks first: where it can, the runtime gets the exact
# arguments and root; where it cannot, the failure line names the whole runtime
# path and the system's reason, and the exit code is 1.
# (Wine 8's CreateProcessW crashes for an application path of 1033 units or more,
# so the runtime's path stays below that.)
set -eu
work=$1 launcher=$2 stand_in=$3 driver=$4
shift 4  # the rest runs a Windows program: env WINEPREFIX=... wine64

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
repeat() { printf "%$2s" '' | tr ' ' "$1"; }
# How long a text is for Windows, in UTF-16 units: the shell's own count is in bytes
# or characters, which differ from it under a folder with non-ASCII letters.
units() { echo $(($(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | wc -c) / 2)); }

# A directory below $1 whose Windows path is exactly $2 units, in elements of 100 at
# most and none empty. Fails when $1 leaves no room for one more element.
deep_directory() {
  dir=$1 have=$(($(units "$1") + 2)) # Z:
  [ $(($2 - have)) -ge 2 ] || return 1
  # Each step leaves at least a separator and one letter for the last element.
  while [ $(($2 - have)) -gt 101 ]; do
    dir="$dir/$(repeat d 99)" have=$((have + 100))
  done
  printf '%s/%s' "$dir" "$(repeat z $(($2 - have - 1)))"
}

# driver SUBCOMMAND ARGUMENT COMMAND...: one line from the driver, without its line end.
driver() {
  subcommand=$1 argument=$2
  shift 2
  "$@" "$driver" "$subcommand" "$argument" </dev/null | tr -d '\r\n'
}

rm -rf "$work"
mkdir -p "$work"
status=0 tried=0
# root length, launcher file name
for case in "300 tool.exe" "940 launcher-$(repeat n 87).exe"; do
  length=${case%% *} name=${case#* }
  if ! root=$(deep_directory "$work/r$length" "$length"); then
    printf 'skip root of %s units: the build directory alone takes %s (%s)\n' "$length" \
      "$(units "$(windows_path "$work/r$length")")" "$work"
    continue
  fi
  tried=$((tried + 1))
  mkdir -p "$root/node-runtime" "$root/dist"
  cp "$launcher" "$root/$name"
  cp "$stand_in" "$root/node-runtime/node.exe"
  : >"$root/dist/index.cjs"
  win_root=$(windows_path "$root")
  runtime="$win_root\\node-runtime\\node.exe"
  entry="$win_root\\dist\\index.cjs"
  what="root of $(units "$win_root") units, launcher path of $(($(units "$win_root") + 1 + ${#name}))"
  if [ "$(units "$win_root")" -ne "$length" ]; then
    printf 'FAIL %s, where %s were meant: %s\n' "$what" "$length" "$win_root"
    status=1
    continue
  fi
  error=$(driver create-process "$runtime" "$@")

  code=0
  E2E_REPORT=$(windows_path "$work/report.bin") "$@" "$root/$name" "a b" c \
    </dev/null >"$work/stdout" 2>"$work/stderr" || code=$?
  if [ "$error" = 0 ]; then
    printf '4\n%s\n%s\na b\nc\nDAXO_DIST_DIR=%s\n' "$runtime" "$entry" "$win_root" >"$work/expected"
    if [ -f "$work/report.bin" ]; then
      iconv -f UTF-16LE -t UTF-8 "$work/report.bin" | tr '\0' '\n' >"$work/report.txt"
      { sed -n '2,6p' "$work/report.txt"; grep '^DAXO_DIST_DIR=' "$work/report.txt" || true; } >"$work/actual"
    else
      : >"$work/actual"
    fi
    outcome="the system starts the runtime"
  else
    # Wine gives such a path the reason 2 or 123 by what the process did before
    # (see hostile_input_test.cpp), so the launcher's may be either.
    for reason in "$error" 2 123; do
      printf 'tavrin launcher: fork/exec %s: %s\n' "$runtime" "$(driver message "$reason" "$@")" >"$work/expected"
      cmp -s "$work/stderr" "$work/expected" && break
    done
    cp "$work/stderr" "$work/actual"
    outcome="the system refuses the runtime (error $error)"
  fi
  if [ "$code" -eq "$([ "$error" = 0 ] && echo 0 || echo 1)" ] && cmp -s "$work/actual" "$work/expected" &&
    [ ! -s "$work/stdout" ] && { [ "$error" != 0 ] || [ ! -s "$work/stderr" ]; }; then
    printf 'ok   %s: %s, and the launcher agrees\n' "$what" "$outcome"
  else
    printf 'FAIL %s: %s, but the launcher exits %s with\n%s\nstandard error:\n%s\nexpected:\n%s\n' "$what" \
      "$outcome" "$code" "$(cat "$work/actual")" "$(cat "$work/stderr")" "$(cat "$work/expected")"
    status=1
  fi
  rm -f "$work/report.bin"
done
rm -rf "$work"
# Nothing tried is not a pass: ctest shows it as skipped (SKIP_RETURN_CODE).
[ "$tried" -gt 0 ] || [ "$status" -ne 0 ] || exit 77
exit $status
