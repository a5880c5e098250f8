#!/usr/bin/env bash
# The demo: installs what is missing, builds, and runs Vigilon against linesim,
# the virtual ISDN line, playing a sample day. Vigilon runs from a demo folder
# of its own (<build>/demo) with a demo Vigilon.ini beside it and a private
# HOME whose .capi20rc points libcapi20 at linesim, so no setting of yours is
# touched.
#
# With a display you see it live: the tray icon's LEDs, the pop-ups, the
# sounds; open every window from the tray icon. End it from the tray menu or
# with Ctrl-C here. Without a display (or with --headless) it runs under Xvfb
# with a tray host, ends Vigilon normally after the last call, prints the main
# log, the caller list and the charge total from the files Vigilon wrote, and
# saves a screenshot.
#
# Usage: scripts/run.sh [--headless] [--speed FACTOR] [--source capi|capture|call-monitor]
#   --source           how Vigilon hears the line: the CAPI trace (default),
#                      a pcap capture of the D channel on a named pipe, or a
#                      router's call monitor (no charges, no causes)
#   VIGILON_BUILD_DIR  build folder (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/lib/demo.sh
. scripts/lib/demo.sh

headless=0
speed=""
source=capi
while [ $# -gt 0 ]; do
  case $1 in
  --headless) headless=1 ;;
  --speed) speed=${2:?--speed needs a factor}; shift ;;
  --source) source=${2:?--source needs capi, capture or call-monitor}; shift ;;
  -h | --help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case $source in capi | capture | call-monitor) ;; *)
  echo "run.sh: --source wants capi, capture or call-monitor" >&2; exit 2 ;;
esac
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
fi
if [ -z "$speed" ]; then
  # The sample day is compressed into a few minutes to watch, less unattended.
  if ((headless)); then speed=600; else speed=120; fi
fi

# 1. Packages.
if [ "$(id -u)" -eq 0 ]; then
  scripts/deps.sh
elif ! scripts/deps.sh 2>/dev/null; then
  if command -v sudo >/dev/null; then
    sudo scripts/deps.sh
  else
    scripts/deps.sh
  fi
fi

# 2. Build (only the two programs the demo runs).
build=${VIGILON_BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
CC=gcc CXX=g++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIGILON_WERROR=ON >/dev/null
cmake --build "$build" --target vigilon linesim

# 3. The demo folder.
demo=$build/demo
scenario=$root/tools/linesim/scenarios/sample-day.txt
demo_prepare "$demo" "$build/bin/vigilon" "$root/scripts/demo/Vigilon.ini"
trap demo_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ((headless)); then
  demo_start_xvfb
  demo_start_tray
  # No session bus: the tray icon goes to the tray host on the virtual screen.
  unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
fi

case $source in
capi)
  demo_start_linesim "$build/bin/linesim" "$scenario" "$speed" "$demo/linesim.out"
  ;;
capture)
  # linesim writes the D channel into a named pipe that Vigilon reads.
  mkfifo "$demo/d-channel"
  demo_start_linesim "$build/bin/linesim" "$scenario" "$speed" "$demo/linesim.out" \
    --capture "$demo/d-channel"
  printf '[Source]\r\nKind=1\r\nCaptureFile=%s\r\n' "$demo/d-channel" >>"$demo/Vigilon.ini"
  ;;
call-monitor)
  demo_start_linesim "$build/bin/linesim" "$scenario" "$speed" "$demo/linesim.out" \
    --call-monitor 127.0.0.1:0
  demo_wait_for_line "$demo/linesim.out" '^linesim: call monitor on ' 20 "$demo_linesim_pid"
  monitor_port=$(sed -n 's/^linesim: call monitor on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$demo/linesim.out")
  printf '[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=%s\r\n' \
    "$monitor_port" >>"$demo/Vigilon.ini"
  ;;
esac
demo_write_capirc "$demo/home" "$demo_port"
demo_log "linesim plays $(basename "$scenario") at speed $speed on 127.0.0.1:$demo_port ($source)"
# Unattended, Vigilon gets a /dev/shm of its own so that other libcapi20
# programs on the machine cannot take over its ApplID (see demo_private_shm).
demo_shm_prefix=()
if ((headless)); then
  demo_private_shm
fi
demo_start_vigilon "$demo" "${demo_shm_prefix[@]}"
demo_log "vigilon runs from $demo"

if ((headless)); then
  # Playback starts when Vigilon switches the trace on; a sample day at this
  # speed takes a few minutes at most.
  if ! demo_wait_for_line "$demo/linesim.out" '^linesim: scenario finished$' 1800 "$demo_vigilon_pid"; then
    demo_log "the scenario did not finish; linesim said:"
    cat "$demo/linesim.out" >&2
    demo_log "vigilon said:"
    cat "$demo/vigilon.out" >&2
    exit 1
  fi
  sleep 2
  demo_show_monitor || demo_log "could not open the monitor window from the tray"
  sleep 1
  import -window root "$demo/screenshot.png"
  status=0
  demo_stop "$demo_vigilon_pid" 30 || status=$?
  demo_print_results "$demo"
  printf '\nScreenshot: %s\n' "$demo/screenshot.png"
  if ((status != 0)); then
    demo_log "vigilon ended with status $status:"
    cat "$demo/vigilon.out" >&2
    exit 1
  fi
else
  cat <<MSG

Vigilon is running in your notification area (the icon with two LEDs).
Double-click it to open the monitor window; its menus open the debug screen
and the caller list. Calls come in over the next minutes.
End it with "Exit" in the tray menu, or press Ctrl-C here.

MSG
  # Ctrl-C ends Vigilon the normal way (it writes its logs and settings).
  trap 'demo_stop "$demo_vigilon_pid" 30 || true' INT
  while kill -0 "$demo_vigilon_pid" 2>/dev/null; do
    wait "$demo_vigilon_pid" || true
  done
  trap 'exit 130' INT
  demo_print_results "$demo"
fi
