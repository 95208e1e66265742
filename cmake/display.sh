#!/bin/sh
# display.sh start|stop DIR
# An X display for the tests that look at windows: Xvfb on a display number that
# is free, and a Wine prefix in DIR/wineprefix that draws on it (Wine's own X11
# driver, where the other tests' prefix has the null one), with a persistent
# server. start writes the display's name (such as :5) to DIR/display. The Wine is
# wine.sh's choice: x64, or ARM64 where WINE_ARM64_ROOT is set.
set -eu
action=$1 dir=$2
here=$(dirname "$0")
prefix_script="$here/wine-prefix.sh"

xvfb_running() { [ -f "$dir/xvfb.pid" ] && kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null; }

start_xvfb() {
  rm -f "$dir/display" "$dir/xvfb.pid"
  # -displayfd picks a free number and writes it once the server accepts clients.
  # Without -noreset the server resets whenever its last client leaves, and refuses
  # connections meanwhile: between two cases of a test, say. Every descriptor of
  # ours is closed to it, so that it holds no pipe of ctest's.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display.new" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  waited=0
  until [ -s "$dir/display.new" ]; do
    if [ $waited -ge 100 ] || ! xvfb_running; then
      echo "display.sh: Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  printf ':%s\n' "$(tr -d '\n' <"$dir/display.new")" >"$dir/display"
  rm -f "$dir/display.new"
}

case "$action" in
start)
  mkdir -p "$dir"
  xvfb_running || start_xvfb
  WINE_TEST_DISPLAY=$(cat "$dir/display")
  export WINE_TEST_DISPLAY
  sh "$prefix_script" setup "$dir/wineprefix"
  sh "$prefix_script" start "$dir/wineprefix" ;;
stop)
  if [ -f "$dir/display" ]; then
    WINE_TEST_DISPLAY=$(cat "$dir/display") sh "$prefix_script" stop "$dir/wineprefix"
  fi
  if xvfb_running; then
    kill "$(cat "$dir/xvfb.pid")"
  fi
  rm -f "$dir/xvfb.pid" ;;
*)
  echo "usage: display.sh start|stop DIR" >&2
  exit 2 ;;
esac
