#!/usr/bin/env bash
# lay-out-installations.sh [--arch x64|arm64] DIR LAUNCHER_EXE LAUNCHERW_EXE
# The installations the tests with the real runtime use: DIR/app, the example
# application, DIR/no-entry, the same without its entry script, and
# DIR/windowless, the application of windowless/index.cjs with the windowless
# launcher as launcherw.exe. The runtime (x64 unless told) comes from the download
# cache, which the first run fills (scripts/fetch-runtime).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
arch=(--arch x64)
if [ "${1:-}" = --arch ]; then
  arch=(--arch "$2")
  shift 2
fi
dir=$1
launcher=$2
launcherw=$3

"$repo/scripts/lay-out-example" "${arch[@]}" "$dir/app" "$launcher"
"$repo/scripts/lay-out-example" "${arch[@]}" "$dir/no-entry" "$launcher"
rm "$dir/no-entry/dist/index.cjs"
"$repo/scripts/lay-out-example" "${arch[@]}" "$dir/windowless" "$launcher"
cp "$repo/tests/node/windowless/index.cjs" "$dir/windowless/dist/index.cjs"
cp "$launcherw" "$dir/windowless/launcherw.exe"
