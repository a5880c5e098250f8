# Shared by run.sh, screenshots.sh and the end-to-end test: a demo folder with
# its own settings, a private HOME that points libcapi20 at linesim, a virtual
# X display with a tray host, and the reading of the files Vigilon writes.
# Source it; it defines functions only. Every process it starts is recorded in
# demo_pids and stopped by demo_cleanup, by its own id.

demo_pids=()

demo_log() { printf '%s\n' "run: $*" >&2; }

# demo_wait_for_line FILE REGEX TIMEOUT_S [PID]: waits until FILE holds a line
# matching REGEX; fails on timeout or when PID has ended first.
demo_wait_for_line() {
  local file=$1 regex=$2 timeout=$3 pid=${4:-}
  local end=$((SECONDS + timeout))
  while ((SECONDS < end)); do
    if [ -f "$file" ] && grep -Eq -- "$regex" "$file"; then
      return 0
    fi
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# demo_stop PID [TIMEOUT_S]: SIGTERM, then waits; SIGKILL only after the
# timeout. Returns the process's exit status when it is our child.
demo_stop() {
  local pid=$1 timeout=${2:-15}
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return $?; }
  kill -TERM "$pid" 2>/dev/null || true
  local end=$((SECONDS + timeout))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do
    # a zombie child counts as ended
    [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = Z ] && break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" != Z ]; then
    demo_log "process $pid did not end after SIGTERM; killing it"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null
}

demo_cleanup() {
  local i
  for ((i = ${#demo_pids[@]} - 1; i >= 0; i--)); do
    demo_stop "${demo_pids[i]}" 5 || true
  done
  demo_pids=()
}

# demo_prepare DEMO_DIR VIGILON_EXE INI_TEMPLATE: a fresh demo folder with the
# executable, its Vigilon.ini (@DEMO@ replaced by the folder), the sounds and
# a private HOME.
demo_prepare() {
  local dir=$1 exe=$2 template=$3 assets
  assets=$(dirname "$template")
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/logs" "$dir/sounds" "$dir/runtime"
  chmod 700 "$dir/runtime"
  cp "$exe" "$dir/vigilon"
  cp "$assets"/*.wav "$dir/sounds/" 2>/dev/null || true
  sed "s|@DEMO@|$dir|g" "$template" >"$dir/Vigilon.ini"
}

# demo_start_linesim LINESIM SCENARIO SPEED OUTFILE [extra args...]: starts
# linesim on a free loopback port and sets demo_port.
demo_start_linesim() {
  local linesim=$1 scenario=$2 speed=$3 out=$4
  shift 4
  "$linesim" --listen 127.0.0.1:0 --scenario "$scenario" --speed "$speed" "$@" >"$out" 2>&1 &
  local pid=$!
  demo_pids+=("$pid")
  demo_linesim_pid=$pid
  if ! demo_wait_for_line "$out" '^linesim: listening on 127\.0\.0\.1:[0-9]+$' 20 "$pid"; then
    demo_log "linesim did not start:"
    cat "$out" >&2
    return 1
  fi
  demo_port=$(sed -n 's/^linesim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out" | head -n1)
}

# demo_write_capirc HOME_DIR PORT: libcapi20's remote driver to linesim.
demo_write_capirc() {
  printf 'REMOTE fritzbox 127.0.0.1 %s\n' "$2" >"$1/.capi20rc"
}

# demo_start_xvfb: a virtual screen on a free display number; sets DISPLAY.
demo_start_xvfb() {
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      break
    fi
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  demo_pids+=("$!")
  local pid=$! end=$((SECONDS + 15))
  while ! xdpyinfo -display ":$n" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null || ((SECONDS >= end)); then
      demo_log "Xvfb did not start on :$n"
      return 1
    fi
    sleep 0.1
  done
  export DISPLAY=":$n"
  # A desktop-blue backdrop instead of black, for the pictures.
  timeout 10 display -window root -size 8x8 'xc:#3a6ea5' >/dev/null 2>&1 || true
}

# demo_start_tray: trayer as the notification area, at the bottom right.
demo_start_tray() {
  trayer --edge bottom --align right --widthtype request --height 32 \
    --SetDockType true --SetPartialStrut true --transparent false \
    --tint 0xc0c0c0 --expand true >/dev/null 2>&1 &
  demo_pids+=("$!")
  local end=$((SECONDS + 10))
  until xdotool search --classname trayer >/dev/null 2>&1; do
    ((SECONDS < end)) || { demo_log "trayer did not start"; return 1; }
    sleep 0.1
  done
}

# demo_vigilon_env DEMO_DIR: the environment Vigilon runs in: the private
# HOME (libcapi20 reads its .capi20rc there; Qt keeps its files there), the
# user's X authority still reachable.
demo_vigilon_env() {
  local dir=$1
  demo_env=(HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config"
    XDG_CACHE_HOME="$dir/home/.cache" XDG_DATA_HOME="$dir/home/.local/share"
    XAUTHORITY="${XAUTHORITY:-${HOME:-/nonexistent}/.Xauthority}")
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    demo_env+=(XDG_RUNTIME_DIR="$dir/runtime")
  fi
}

# demo_private_shm: sets demo_shm_prefix to a command prefix that runs a
# program with a /dev/shm of its own, where the system allows it (empty
# otherwise). libcapi20 keeps one table of ApplIDs and their sockets for the
# whole machine in /dev/shm; when another CAPI server hands a client elsewhere
# on the machine the same ApplID (linesim spreads its numbers, but two
# instances can still meet), that client overwrites Vigilon's entry and
# Vigilon stops receiving. unshare execs the program in place: its process id
# stays Vigilon's, for SIGTERM.
demo_private_shm() {
  local mount_shm='mount -t tmpfs -o mode=1777 tmpfs /dev/shm'
  local wrap=(sh -c "$mount_shm"' && exec "$@"' private-shm)
  demo_shm_prefix=()
  if [ "$(id -u)" -eq 0 ] && unshare --mount sh -c "$mount_shm" 2>/dev/null; then
    demo_shm_prefix=(unshare --mount "${wrap[@]}")
  elif unshare --user --map-root-user --mount sh -c "$mount_shm" 2>/dev/null; then
    demo_shm_prefix=(unshare --user --map-root-user --mount "${wrap[@]}")
  fi
}

# demo_start_vigilon DEMO_DIR [prefix command...]: starts the copied program
# from its folder (behind the prefix command, if given); sets
# demo_vigilon_pid.
demo_start_vigilon() {
  local dir=$1
  shift
  demo_vigilon_env "$dir"
  (cd "$dir" && exec env "${demo_env[@]}" "$@" ./vigilon >"$dir/vigilon.out" 2>&1) &
  demo_vigilon_pid=$!
  demo_pids+=("$demo_vigilon_pid")
}

# demo_ini_value FILE SECTION KEY: the value as the settings reader sees it
# (section and key without regard to case, surrounding blanks dropped).
demo_ini_value() {
  awk -v section="$2" -v key="$3" '
    BEGIN { section = tolower(section); key = tolower(key) }
    { sub(/\r$/, "") }
    /^[ \t]*\[/ { line = $0; gsub(/^[ \t]*\[|\][ \t]*$/, "", line); in_section = (tolower(line) == section); next }
    in_section {
      eq = index($0, "=")
      if (eq == 0) next
      k = substr($0, 1, eq - 1); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) != key) next
      v = substr($0, eq + 1); gsub(/^[ \t]+|[ \t]+$/, "", v)
      print v; exit
    }' "$1"
}

# demo_format_charge UNITS FACTOR CURRENCY: the amount as Vigilon writes it
# (hundredths, decimal comma, currency after a blank).
demo_format_charge() {
  local amount=$(($1 * $2)) sign=""
  if ((amount < 0)); then sign=-; amount=$((-amount)); fi
  local s=$amount
  while ((${#s} < 3)); do s="0$s"; done
  printf '%s%s,%s %s\n' "$sign" "${s:0:${#s}-2}" "${s: -2}" "$3"
}

# demo_print_results DEMO_DIR: the main log, the caller list and the charge
# total from the files Vigilon wrote.
demo_print_results() {
  local dir=$1 ini=$1/Vigilon.ini main callers units factor currency
  main=$(demo_ini_value "$ini" Logging MainLogFile)
  callers=$(demo_ini_value "$ini" Logging CallerListFile)
  units=$(demo_ini_value "$ini" Charge ChargedUnits)
  factor=$(demo_ini_value "$ini" Charge ChargeFactor)
  currency=$(demo_ini_value "$ini" Charge ChargeType)
  printf '\n===== Main log (%s) =====\n' "$main"
  if [ -f "$main" ]; then tr -d '\r' <"$main"; else echo "(not written)"; fi
  printf '\n===== Caller list (%s) =====\n' "$callers"
  if [ -f "$callers" ]; then tr -d '\r' <"$callers"; else echo "(not written)"; fi
  printf '\n===== Charge total (%s) =====\n' "$ini"
  printf '%s units x %s = %s\n' "${units:-0}" "${factor:-12}" \
    "$(demo_format_charge "${units:-0}" "${factor:-12}" "${currency-DM}")"
}

# demo_tray_icon_window: the X window of Vigilon's icon inside the tray host.
demo_tray_icon_window() {
  local w geometry width height
  for w in $(xdotool search --onlyvisible --classname vigilon 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')
    width=${geometry%x*}
    height=${geometry#*x}
    if [ -n "$width" ] && ((width <= 64 && height <= 64)); then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# demo_window_by_title TITLE: the visible top-level window with that title
# (the desktop may add " — " and the application's name after it).
demo_window_by_title() {
  local dash
  dash=$(printf '\342\200\224')
  xdotool search --onlyvisible --name "^$1( $dash .*)?\$" 2>/dev/null | head -n1
}

# demo_wait_window TITLE TIMEOUT_S: waits until a window with that title shows.
demo_wait_window() {
  local end=$((SECONDS + $2)) w
  while ((SECONDS < end)); do
    w=$(demo_window_by_title "$1")
    if [ -n "$w" ]; then
      echo "$w"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# demo_show_monitor: opens the monitor window through the tray icon
# (double-click), as a user would.
demo_show_monitor() {
  local icon
  icon=$(demo_tray_icon_window) || { demo_log "no tray icon found"; return 1; }
  xdotool mousemove --window "$icon" 8 8 click --repeat 2 --delay 80 1
  demo_wait_window Vigilon 10 >/dev/null
}
