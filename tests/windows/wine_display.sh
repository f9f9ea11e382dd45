#!/usr/bin/env bash
# The private X display of the suites that run on wine's X11 driver.
#   wine_display.sh start STATE_DIR WRAPPER PREFIX HELPER  starts an Xvfb of
#       our own on a free display, writes its name to STATE_DIR/display, makes
#       the display prefix (PREFIX-x11) ready and holds its desktop
#       (wine_desktop.sh)
#   wine_display.sh stop STATE_DIR WRAPPER PREFIX   ends the display prefix's
#       wine server, then that Xvfb
# The Xvfb runs in its own session with stdio on /dev/null, so that neither
# CTest's pipes nor this script's end wait for it; it is ended by its own id.
set -uo pipefail
action=${1:?action} dir=${2:?state folder} wrapper=${3:?wrapper} prefix=${4:?prefix}
mkdir -p "$dir"

stop_xvfb() {
  [ -f "$dir/xvfb.pid" ] || return 0
  local pid
  pid=$(cat "$dir/xvfb.pid")
  rm -f "$dir/xvfb.pid" "$dir/display"
  # Only the Xvfb started here: its id, and its command line to be sure.
  if [ -n "$pid" ] && grep -q Xvfb "/proc/$pid/cmdline" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
  fi
  return 0
}

case $action in
  start)
    stop_xvfb  # left over from a run that never reached its clean-up
    rm -f "$dir/displayfd"
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
      3>"$dir/displayfd" </dev/null >/dev/null 2>"$dir/xvfb.log" &
    echo $! >"$dir/xvfb.pid"
    # Xvfb writes the display's number once it accepts clients (within two
    # minutes even on a busy machine).
    for _ in $(seq 1200); do
      if number=$(head -n1 "$dir/displayfd" 2>/dev/null) && [ -n "$number" ] &&
        [ "$(wc -l <"$dir/displayfd")" -ge 1 ]; then
        echo ":$number" >"$dir/display"
        echo "Xvfb ready on :$number"
        PELORYX_WINE_DISPLAY="$dir/display" "$(dirname "$0")/wine_desktop.sh" "$wrapper" "$prefix" \
          "${5:?helper}"
        exit $?
      fi
      kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    stop_xvfb
    exit 1
    ;;
  stop)
    PELORYX_WINE_DISPLAY="$dir/display" "$wrapper" "$prefix" --stop
    stop_xvfb
    ;;
  *)
    echo "usage: $0 start STATE_DIR WRAPPER PREFIX HELPER | stop STATE_DIR WRAPPER PREFIX" >&2
    exit 2
    ;;
esac
