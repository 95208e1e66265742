#!/usr/bin/env bash
# relay_test.sh STDIO_RELAY_EXE INSTALLATIONS_DIR WINE_COMMAND...
# The way scripts/demo runs the real runtime from Linux: through stdio_relay, with
# standard streams that are Unix pipes, which node.exe cannot use by itself. The
# Wine command (env WINEPREFIX=... wine.sh) names a Windows 10 prefix whose server is up.
set -uo pipefail
relay=$1
installations=$2
shift 2
wine_command=("$@")
wine64() { "${wine_command[@]}" "$@"; }
failures=0

windows_path() {
  local unix_path=$1
  printf 'Z:%s' "${unix_path//\//\\}"
}

# expect NAME ACTUAL EXPECTED
expect() {
  if [ "$2" != "$3" ]; then
    printf 'FAILED %s\n  actual:   %s\n  expected: %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

app_launcher=$(windows_path "$installations/app/launcher.exe")
node_exe=$(windows_path "$installations/app/node-runtime/node.exe")

out=$(wine64 "$relay" "$app_launcher" hello "two words" --exit=7 </dev/null 2>&1 | cat)
expect "exit code with output on a pipe" "${PIPESTATUS[0]}" 7
expect "arguments with output on a pipe" "$(grep '^arguments: ' <<<"$out")" 'arguments: ["hello","two words","--exit=7"]'

err=$(wine64 "$relay" "$node_exe" -e "process.stderr.write('to stderr');process.exitCode=5" </dev/null 2>&1 >/dev/null | cat)
expect "exit code with errors on a pipe" "${PIPESTATUS[0]}" 5
expect "errors on a pipe" "$err" "to stderr"

out=$(printf 'through the pipe\n' | wine64 "$relay" "$node_exe" -e "process.stdin.pipe(process.stdout)" | cat)
expect "input from a pipe" "$out" "through the pipe"

file=$(mktemp)
wine64 "$relay" "$app_launcher" to-a-file </dev/null >"$file" 2>&1
expect "exit code with output to a file" "$?" 0
expect "arguments written to a file" "$(grep '^arguments: ' "$file")" 'arguments: ["to-a-file"]'
rm -f "$file"

[ "$failures" -eq 0 ]
