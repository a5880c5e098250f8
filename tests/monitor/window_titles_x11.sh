#!/bin/sh
# The real vigilon on an X server of its own (Xvfb, no notification area, so
# the monitor window shows at start): the window manager's title of the
# monitor window is its caption alone, "Vigilon", with nothing appended.
# Usage: window_titles_x11.sh VIGILON_EXECUTABLE
set -eu
for tool in xvfb-run xwininfo; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A folder of its own (HOME too): vigilon keeps its settings below HOME.
cp "$1" "$dir/vigilon"
cat >"$dir/check.sh" <<'INNER'
set -u
cd "$1"
HOME="$1" QT_QPA_PLATFORM=xcb ./vigilon >vigilon.out 2>&1 &
pid=$!
title=
i=0
while [ $i -lt 100 ]; do
  # The mapped top-level window of instance vigilon: "TITLE": ("vigilon" "CLASS")
  title=$(xwininfo -root -children 2>/dev/null |
          sed -n 's/^ *0x[0-9a-f]* "\(.*\)": ("vigilon" "[^"]*").*/\1/p' | head -n1)
  [ -n "$title" ] && break
  i=$((i + 1))
  sleep 0.2
done
kill -TERM "$pid"
wait "$pid" || true
if [ "$title" != "Vigilon" ]; then
  echo "FAIL: monitor window title is \"$title\", expected \"Vigilon\""
  cat vigilon.out | tail -n 20
  exit 1
fi
echo "PASS: monitor window title \"$title\""
INNER
xvfb-run -a sh "$dir/check.sh" "$dir"
