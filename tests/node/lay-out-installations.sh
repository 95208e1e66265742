#!/usr/bin/env bash
# lay-out-installations.sh DIR LAUNCHER_EXE
# The installations the tests with the real runtime use: DIR/app, the example
# application, and DIR/no-entry, the same without its entry script. The runtime
# comes from the download cache, which the first run fills (scripts/fetch-runtime).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
dir=$1
launcher=$2

"$repo/scripts/lay-out-example" "$dir/app" "$launcher"
"$repo/scripts/lay-out-example" "$dir/no-entry" "$launcher"
rm "$dir/no-entry/dist/index.cjs"
