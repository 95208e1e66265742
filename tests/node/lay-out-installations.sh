#!/usr/bin/env bash
# lay-out-installations.sh [--arch x64|arm64] DIR LAUNCHER_EXE
# DIR/app: the example application with the launcher and the real runtime (x64
# unless told) from the download cache, which the first run fills
# (scripts/fetch-runtime). The relay's test runs it from Linux; the test programs
# lay out installations of their own with its runtime.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
arch=(--arch x64)
if [ "${1:-}" = --arch ]; then
  arch=(--arch "$2")
  shift 2
fi
dir=$1
launcher=$2

"$repo/scripts/lay-out-example" "${arch[@]}" "$dir/app" "$launcher"
