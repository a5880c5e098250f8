#!/bin/sh
# The package's programs run from its unpacked contents (dpkg-deb -x into a
# temporary folder) with the build and source trees out of reach (empty
# read-only mounts in their place, in a mount namespace of this test's own)
# and as an ordinary user (nobody) with a private HOME:
# - vigilon-decode decodes a record; every program answers --version and
#   --help; man shows the installed pages; vigilond, where the package has
#   it, refuses a wrong command line with status 2 and a usage line;
# - vigilon, installed, keeps its settings, name tables and charge total in
#   HOME's XDG folders across two runs against linesim, and writes nothing
#   beside itself or into the current folder;
# - a copy of vigilon in a read-only folder that holds a read-only
#   Vigilon.ini still takes its settings from there and creates nothing in
#   HOME.
# Skips (77) where it cannot hide the trees or change the user: not root, or
# no mount namespace.
# Usage: run-package.sh PACKAGE_DIR VERSION SOURCE_DIR BUILD_DIR
set -eu

if [ "${1:-}" != --inside ]; then
  PACKAGE_DIR=$1 VERSION=$2 source=$3 build=$4
  here=$(cd "$(dirname "$0")" && pwd)
  . "$here/common.sh"
  if [ "$(id -u)" != 0 ]; then
    echo "SKIP: needs root: the build tree is hidden in a mount namespace and"
    echo "      vigilon runs as the user nobody through setpriv"
    exit 77
  fi
  need unshare setpriv mount
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace here (unshare --mount was refused)"
    exit 77
  fi
  find_package
  work=$(mktemp -d /tmp/vigilon-package.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  dpkg-deb -x "$deb" "$work/root"
  cp "$here/common.sh" "$here/run-package.sh" "$work/"
  status=0
  unshare --mount --propagation private \
    sh "$work/run-package.sh" --inside "$work" "$VERSION" "$source" "$build" || status=$?
  exit $status
fi

work=$2 VERSION=$3 source=$4 build=$5
. "$work/common.sh"

# Out of reach: the build tree first (it may lie inside the source tree).
for dir in "$build" "$source"; do
  if [ -d "$dir" ]; then
    mount -t tmpfs -o ro,mode=755 tmpfs "$dir"
  fi
done
[ -e "$build/CMakeCache.txt" ] && {
  echo "FAIL: the build tree is still there"
  exit 1
}
# libcapi20 keeps its applications in /dev/shm: one of our own.
mount -t tmpfs -o mode=1777 tmpfs /dev/shm

bin=$work/root/usr/bin
nobody=65534
mkdir "$work/home" "$work/current" "$work/runtime" "$work/logs"
chown $nobody:$nobody "$work/home" "$work/current" "$work/runtime" "$work/logs" "$bin"
chmod 700 "$work/runtime"
cd "$work/current"
home=$work/home
# Runs a program as the user, in the user's environment: nothing of ours but
# HOME; no XDG variable, so the defaults below HOME apply. The program takes
# the place of the calling shell: started in the background, $! is its own
# process id.
as_user_bg() {
  exec setpriv --reuid=$nobody --regid=$nobody --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 TZ=UTC "$@"
}
as_user() { (as_user_bg "$@"); }
linesim= vigilon=
trap 'kill -KILL $linesim $vigilon 2>/dev/null || true' EXIT

# True while the process runs (a finished child that is not yet reaped no
# longer counts).
running() {
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}

# wait_for FILE REGEX SECONDS PID: until a line of FILE matches, while PID runs.
wait_for() {
  n=0
  while ! grep -Eq "$2" "$1" 2>/dev/null; do
    n=$((n + 1))
    if [ $n -gt $(($3 * 10)) ] || ! running "$4"; then
      return 1
    fi
    sleep 0.1
  done
}

# stop PID NAME: SIGTERM, then its exit status once it has ended (at most
# 20 s; then it is killed and fails).
stop() {
  kill -TERM "$1"
  n=0
  while running "$1" && [ $n -lt 200 ]; do
    n=$((n + 1))
    sleep 0.1
  done
  if running "$1"; then
    fail "$2 still runs 20 s after SIGTERM"
    kill -KILL "$1"
  fi
  wait "$1" && return 0 || return $?
}

# start_linesim [ARGS]: linesim from the package on a free loopback port,
# and a .capi20rc that points libcapi20 at it.
start_linesim() {
  # The files of the previous linesim go first: the new one empties them
  # only once it runs, and their old lines would be taken for its own.
  rm -f "$work/linesim.out" "$work/linesim.err"
  as_user_bg "$bin/linesim" --listen 127.0.0.1:0 "$@" >"$work/linesim.out" 2>"$work/linesim.err" &
  linesim=$!
  if ! wait_for "$work/linesim.out" '^linesim: listening on 127\.0\.0\.1:[0-9]+$' 20 $linesim; then
    fail "linesim did not start: $(cat "$work/linesim.out" "$work/linesim.err")"
    return 1
  fi
  port=$(sed -n 's/^linesim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/linesim.out")
  echo "REMOTE fritzbox 127.0.0.1 $port" >"$home/.capi20rc"
}

# run_vigilon FILE REGEX: the installed vigilon as the user until a line of
# FILE matches, then ended by SIGTERM as at the end of a session; linesim
# goes with it.
run_vigilon() {
  as_user_bg "$bin/vigilon" >"$work/vigilon.out" 2>&1 &
  vigilon=$!
  wait_for "$1" "$2" 60 $vigilon ||
    fail "vigilon never got '$2' into $1: $(cat "$work/vigilon.out" "$work/linesim.err")"
  stop $vigilon vigilon || fail "vigilon ended with status $?: $(cat "$work/vigilon.out")"
  stop $linesim linesim || true
  vigilon= linesim=
}

# --- the command-line programs
record="02 01 08 01 05 05 70 04 81 31 32 33"
events=$(echo "$record" | as_user "$bin/vigilon-decode" --events) || fail "vigilon-decode --events"
[ "$events" = 'IncomingCall cr=5 called="123" calling=""' ] ||
  fail "vigilon-decode --events gave: $events"
text=$(echo "$record" | as_user "$bin/vigilon-decode") || fail "vigilon-decode"
echo "$text" | grep -q "SETUP" || fail "vigilon-decode gave no SETUP: $text"
for p in $programs; do
  out=$(as_user "$bin/$p" --version) || fail "$p --version failed"
  [ "$out" = "$p $VERSION" ] || fail "$p --version gave '$out', not '$p $VERSION'"
  out=$(as_user "$bin/$p" --help) || fail "$p --help failed"
  echo "$out" | head -n1 | grep -q "^Usage: .*$p" || fail "$p --help begins: $(echo "$out" | head -n1)"
done
[ "$(as_user "$bin/alertor" --help | head -n1)" = "Usage: alertor [--help | --version]" ] ||
  fail "alertor --help"
for p in $programs vigilond; do
  MANWIDTH=80 man -M "$work/root/usr/share/man" "$p" 2>&1 | grep -q "^NAME" ||
    fail "man shows no page for $p"
done
# vigilond comes with the monitor engine's own program; the package checks
# require it where the build tree made it.
daemon=
if [ -e "$bin/vigilond" ]; then
  daemon=vigilond
  out=$(as_user "$bin/vigilond" --version) || fail "vigilond --version failed"
  [ "$out" = "vigilond $VERSION" ] || fail "vigilond --version gave '$out', not 'vigilond $VERSION'"
  out=$(as_user "$bin/vigilond" --help) || fail "vigilond --help failed"
  echo "$out" | head -n1 | grep -q "^Usage: .*vigilond" || fail "vigilond --help begins: $(echo "$out" | head -n1)"
  status=0
  as_user "$bin/vigilond" --no-such-option >"$work/vigilond.out" 2>"$work/vigilond.err" || status=$?
  [ $status = 2 ] || fail "vigilond --no-such-option ended with status $status, not 2"
  grep -Eiq "usage:.*vigilond" "$work/vigilond.err" || fail "vigilond --no-such-option gave no usage line: $(cat "$work/vigilond.err")"
  [ -s "$work/vigilond.out" ] && fail "vigilond --no-such-option wrote to standard output: $(cat "$work/vigilond.out")"
  [ -e "$home/.config/vigilon" ] && fail "vigilond --no-such-option made $home/.config/vigilon"
fi

# --- vigilon installed: a new user's first run creates the XDG folders and
# writes the settings there at the end.
start_linesim
run_vigilon "$work/linesim.err" 'switched the trace on'

ini=$home/.config/vigilon/Vigilon.ini
[ -f "$ini" ] || fail "no $ini after the first run"
grep -q '^ChargedUnits=0' "$ini" 2>/dev/null || fail "the first run's settings lack ChargedUnits=0"
for folder in "$home/.config/vigilon" "$home/.local/share/vigilon"; do
  [ "$(stat -c '%a %u' "$folder" 2>/dev/null)" = "700 $nobody" ] ||
    fail "$folder: $(stat -c '%a %u' "$folder" 2>&1), not mode 700 of the user"
done

# --- the second run counts charges on top of the kept total and adds the
# unknown numbers to the name tables in the same file.
as_user sed -i -e 's/^ChargedUnits=.*/ChargedUnits=40/' \
  -e 's/^AutoAddUnknownNumbers=.*/AutoAddUnknownNumbers=1/' "$ini" || fail "cannot edit $ini"
cat >"$work/calls.txt" <<'CALLS'
date 2026-12-16
08:00:00 call out from=5551001 to=0891234567 ring=1 talk=1 aoce=5
08:00:04 call in from=0409998877 to=5551002 ring=1 missed
CALLS
start_linesim --scenario "$work/calls.txt" --speed 4
# The last call's number reaches the name table when its SETUP is handled,
# after every earlier record.
run_vigilon "$ini" '^0409998877='
grep -qx 'ChargedUnits=45.\?' "$ini" ||
  fail "the charge total is $(grep ChargedUnits "$ini"), not 40 + 5"
grep -q '^0891234567=' "$ini" || fail "the dialled number is not in the name table"

# Nothing beside the program, nothing in the current folder.
expected="alertor linesim vigilon vigilon-decode "
[ -n "$daemon" ] && expected="alertor linesim vigilon vigilon-decode vigilond "
[ "$(ls -A "$bin" | tr '\n' ' ')" = "$expected" ] ||
  fail "the program folder now holds: $(ls -A "$bin")"
[ -z "$(ls -A "$work/current")" ] || fail "the current folder now holds: $(ls -A "$work/current")"

# --- a portable copy in a read-only folder with a read-only Vigilon.ini: its
# settings are the ones beside it (the main log goes where they say), and
# nothing is created in HOME.
portable=$work/portable
mkdir "$portable"
cp "$bin/vigilon" "$portable/"
printf '[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=%s\r\n' "$work/logs/main.log" \
  >"$portable/Vigilon.ini"
chmod 444 "$portable/Vigilon.ini"
chmod 555 "$portable"
rm -rf "$home/.config" "$home/.local"
start_linesim
as_user_bg "$portable/vigilon" >"$work/vigilon.out" 2>&1 &
vigilon=$!
wait_for "$work/linesim.err" 'switched the trace on' 30 $vigilon ||
  fail "the portable vigilon did not switch the trace on: $(cat "$work/vigilon.out")"
kill -TERM $vigilon
# At the end the log is written first, then the settings (refused here).
n=0
while [ ! -e "$work/logs/main.log" ] && running $vigilon && [ $n -lt 200 ]; do
  n=$((n + 1))
  sleep 0.1
done
[ -e "$work/logs/main.log" ] || fail "the portable vigilon did not use the settings beside it"
[ -e "$home/.config/vigilon" ] && fail "the portable vigilon made $home/.config/vigilon"
# How the refused write is reported is the end-of-run code's business; this
# test only ends the process.
kill -KILL $vigilon 2>/dev/null || true
wait $vigilon || true
stop $linesim linesim || true
vigilon= linesim=

finish
