#!/usr/bin/env bash
# Screenshots of Vigilon's windows for the README, made from the real program
# on a virtual screen (Xvfb, with trayer as the notification area). Vigilon
# takes no options, so the script drives it from outside as a user would:
# linesim plays the sample day, then xdotool double-clicks the tray icon to
# open the monitor window and uses the window's menus (Alt+F, Alt+O) to open
# the caller list, the debug screen and the preferences dialog, whose pages
# it steps through with Ctrl+Tab; ImageMagick's import grabs each window.
#
# The journal is on for the run, so the journal window has rows to show.
# A second run with Language=1 in the settings takes the monitor window, the
# pop-up and the preferences in German (monitor-de.png, popup-de.png,
# preferences-*-de.png).
#
# Usage: scripts/screenshots.sh [OUTPUT_DIR]   (default docs/screenshots)
#   VIGILON_BUILD_DIR  build folder (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/lib/demo.sh
. scripts/lib/demo.sh

out=${1:-docs/screenshots}
case $out in /*) ;; *) out=$root/$out ;; esac
mkdir -p "$out"

if [ "$(id -u)" -eq 0 ]; then scripts/deps.sh; else scripts/deps.sh || sudo scripts/deps.sh; fi
build=${VIGILON_BUILD_DIR:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
CC=gcc CXX=g++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIGILON_WERROR=ON >/dev/null
cmake --build "$build" --target vigilon linesim

demo=$build/screenshots-demo
demo_prepare "$demo" "$build/bin/vigilon" "$root/scripts/demo/Vigilon.ini"
# The pop-up stays open for its picture; no sound on a build machine.
sed -i -e 's/^AutoCloseCallBox=.*/AutoCloseCallBox=0/' \
  -e 's/^PlayFileOn\([A-Za-z]*\)=.*/PlayFileOn\1=0/' \
  -e 's/^AutoSaveConnectionSummary=.*/AutoSaveConnectionSummary=1/' "$demo/Vigilon.ini"
trap demo_cleanup EXIT

unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
demo_start_xvfb
demo_start_tray
demo_start_linesim "$build/bin/linesim" "$root/tools/linesim/scenarios/sample-day.txt" 2000 \
  "$demo/linesim.out"
demo_write_capirc "$demo/home" "$demo_port"
demo_private_shm
demo_start_vigilon "$demo" "${demo_shm_prefix[@]}"
demo_wait_for_line "$demo/linesim.out" '^linesim: scenario finished$' 600 "$demo_vigilon_pid" || {
  status=0
  kill -0 "$demo_vigilon_pid" 2>/dev/null || { wait "$demo_vigilon_pid" || status=$?; }
  demo_log "the scenario did not finish (vigilon status $status)"
  cat "$demo/linesim.out" "$demo/vigilon.out" >&2
  exit 1
}
sleep 1

# grab TITLE FILE: raises the window with that title and saves its picture.
grab() {
  local w
  w=$(demo_wait_window "$1" 10) || { demo_log "window \"$1\" did not show"; return 1; }
  xdotool windowraise "$w"
  sleep 0.5
  import -window "$w" "$out/$2"
  demo_log "saved $out/$2"
}

# menu KEYS...: gives the monitor window the focus and types the keys.
menu() {
  local w
  w=$(demo_window_by_title Vigilon)
  xdotool windowraise "$w" windowfocus --sync "$w"
  sleep 0.3
  xdotool key --clearmodifiers "$@"
}

grab "Vigilon Incoming call" popup.png
demo_show_monitor
grab Vigilon monitor.png
menu alt+f c
grab "Vigilon Caller list" caller-list.png
menu alt+o s
grab "Vigilon Debug screen" debug-screen.png
menu alt+f j
grab "Call journal" journal.png

# preferences TITLE SUFFIX KEY: opens the preferences dialog (Options, then
# KEY) and takes each page.
preferences() {
  local w
  menu alt+o "$3"
  if w=$(demo_wait_window "$1" 5); then
    # The first opening shows the sounds, the last of the dialog's own pages;
    # the pages of the sources, the phone books, NCID, MQTT and the journal
    # follow it, and Ctrl+Tab then steps on through the others from the first.
    pages=(sounds source phone-books ncid mqtt journal charge date-time file-logging misc
      language number-mapping msn-mapping)
    for page in "${pages[@]}"; do
      grab "$1" "preferences-$page$2.png"
      xdotool windowfocus --sync "$w" key --clearmodifiers ctrl+Tab
      sleep 0.3
    done
    xdotool windowfocus --sync "$w" key Escape
  else
    demo_log "no preferences dialog in this build; its pictures are left out"
  fi
}
preferences "Vigilon Configuration tool" "" p

demo_stop "$demo_vigilon_pid" 30

# The same day once more, with the interface in German.
sed -i -e 's/^Language=.*/Language=1/' "$demo/Vigilon.ini"
grep -q '^Language=1' "$demo/Vigilon.ini" || printf '[Language]\r\nLanguage=1\r\n' >>"$demo/Vigilon.ini"
demo_start_linesim "$build/bin/linesim" "$root/tools/linesim/scenarios/sample-day.txt" 2000 \
  "$demo/linesim-de.out"
demo_write_capirc "$demo/home" "$demo_port"
demo_start_vigilon "$demo" "${demo_shm_prefix[@]}"
demo_wait_for_line "$demo/linesim-de.out" '^linesim: scenario finished$' 600 "$demo_vigilon_pid" || {
  demo_log "the German run did not finish"
  cat "$demo/linesim-de.out" "$demo/vigilon.out" >&2
  exit 1
}
sleep 1
grab "Vigilon Eingehender Anruf" popup-de.png
demo_show_monitor
grab Vigilon monitor-de.png
preferences "Vigilon Einstellungen" -de e
demo_stop "$demo_vigilon_pid" 30
