#!/usr/bin/env bash
# Times vigilon-decode against Wireshark's tshark on the same generated
# capture, side by side, and prints the ratios and the peak memory of both.
#
# The capture is the decoder benchmark's call mix (incoming and outgoing calls
# with set-up, advice of charge and clearing), one LAPD I frame per message in
# a LINUX_LAPD pcap file, written by bench_capture. Both tools read it from
# the file and write to /dev/null:
#   text    vigilon-decode FILE            against  tshark -r FILE -V
#   events  vigilon-decode --events FILE   against  tshark -r FILE -T fields
#           -e q931.called_party_number.digits
#           -e q931.calling_party_number.digits -e q931.cause_value
# Each command runs --runs times; the fastest wall-clock run counts (the
# others lost time to whatever else the machine did). CPU time (user +
# system) and peak resident memory come from /usr/bin/time (-f %U %S %M).
# vigilon-decode also runs on a capture ten times larger, to show that its
# memory does not grow with the input; tshark runs on it only with
# --tshark-large (it takes minutes and gigabytes there).
#
# It builds vigilon-decode and bench_capture in a Release tree and installs
# tshark and GNU time when they are missing (as root, or through sudo); the
# test suite needs neither.
#
# Usage: scripts/bench-decode.sh [--frames N] [--large-frames N] [--runs N]
#                                [--tshark-large] [--build DIR]
#   defaults: 500000 frames, 5000000 large frames, 3 runs, build-release
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

frames=500000
large_frames=5000000
runs=3
tshark_large=0
build="build-release"
while [ $# -gt 0 ]; do
  case $1 in
  --frames) frames=${2:?--frames needs a number}; shift ;;
  --large-frames) large_frames=${2:?--large-frames needs a number}; shift ;;
  --runs) runs=${2:?--runs needs a number}; shift ;;
  --tshark-large) tshark_large=1 ;;
  --build) build=${2:?--build needs a folder}; shift ;;
  -h | --help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "bench-decode.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case $build in /*) ;; *) build=$root/$build ;; esac

# 1. tshark and GNU time, for this benchmark only.
missing=()
command -v tshark >/dev/null || missing+=(tshark)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  install_packages() {
    # wireshark-common asks whether non-root users may capture: no.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null
  }
  if [ "$(id -u)" -eq 0 ]; then
    install_packages "${missing[@]}"
  elif command -v sudo >/dev/null; then
    sudo bash -c "$(declare -f install_packages); install_packages ${missing[*]}"
  else
    echo "bench-decode.sh: needs ${missing[*]}; run as root:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

# 2. The two programs, optimised.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vigilon-decode bench_capture >/dev/null
decode=$build/bin/vigilon-decode

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command $runs times with its output to /dev/null; prints the best
# wall-clock seconds, the CPU seconds and the peak memory (KiB) of that run.
measure() {
  local best_wall="" best_cpu="" best_kib="" i start end wall usage
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    /usr/bin/time -o "$work/time" -f '%U %S %M' "$@" >/dev/null 2>"$work/stderr" || {
      echo "bench-decode.sh: failed: $*" >&2
      cat "$work/stderr" >&2
      exit 1
    }
    end=$(date +%s%N)
    wall=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
    usage=$(tail -n 1 "$work/time")
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_wall=$wall
      best_cpu=$(echo "$usage" | awk '{ printf "%.2f", $1 + $2 }')
      best_kib=$(echo "$usage" | awk '{ print $3 }')
    fi
  done
  echo "$best_wall $best_cpu $best_kib"
}

tshark_text=(tshark -V -r)
tshark_events=(tshark -T fields -e q931.called_party_number.digits
  -e q931.calling_party_number.digits -e q931.cause_value -r)

row() { # mode tool wall cpu kib
  awk -v m="$1" -v t="$2" -v w="$3" -v c="$4" -v k="$5" \
    'BEGIN { printf "  %-7s %-24s %9.3f %8.2f %9.1f\n", m, t, w, c, k / 1024 }'
}
header() {
  printf '  %-7s %-24s %9s %8s %9s\n' mode tool "wall s" "cpu s" "peak MB"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.1fx" : "n/a"), a / b }'; }

capture() { # frames file
  "$build/bin/bench_capture" "$1" "$2"
  echo "capture: $1 frames, $(awk -v b="$(stat -c %s "$2")" 'BEGIN { printf "%.1f MB", b / 1e6 }')," \
    "LINUX_LAPD pcap; best of $runs runs, output to /dev/null"
}

echo "vigilon-decode: $decode"
echo "tshark: $(tshark --version 2>/dev/null | head -n 1)"
echo

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# 3. Side by side on the capture of $frames frames.
capture "$frames" "$work/capture.pcap"
m=$(measure "$decode" "$work/capture.pcap")
read -r our_text_wall our_text_cpu our_text_kib <<<"$m"
m=$(measure "$decode" --events "$work/capture.pcap")
read -r our_events_wall our_events_cpu our_events_kib <<<"$m"
m=$(measure "${tshark_text[@]}" "$work/capture.pcap")
read -r ts_text_wall ts_text_cpu ts_text_kib <<<"$m"
m=$(measure "${tshark_events[@]}" "$work/capture.pcap")
read -r ts_events_wall ts_events_cpu ts_events_kib <<<"$m"
header
row text vigilon-decode "$our_text_wall" "$our_text_cpu" "$our_text_kib"
row text "tshark -V" "$ts_text_wall" "$ts_text_cpu" "$ts_text_kib"
row events "vigilon-decode --events" "$our_events_wall" "$our_events_cpu" "$our_events_kib"
row events "tshark -T fields" "$ts_events_wall" "$ts_events_cpu" "$ts_events_kib"
echo "  ratio text   (tshark -V / vigilon-decode):                wall $(ratio "$ts_text_wall" "$our_text_wall"), cpu $(ratio "$ts_text_cpu" "$our_text_cpu")"
echo "  ratio events (tshark -T fields / vigilon-decode --events): wall $(ratio "$ts_events_wall" "$our_events_wall"), cpu $(ratio "$ts_events_cpu" "$our_events_cpu")"
echo
rm -f "$work/capture.pcap"

# 4. Memory on the capture of $large_frames frames.
capture "$large_frames" "$work/large.pcap"
m=$(measure "$decode" "$work/large.pcap")
read -r big_text_wall big_text_cpu big_text_kib <<<"$m"
m=$(measure "$decode" --events "$work/large.pcap")
read -r big_events_wall big_events_cpu big_events_kib <<<"$m"
header
row text vigilon-decode "$big_text_wall" "$big_text_cpu" "$big_text_kib"
row events "vigilon-decode --events" "$big_events_wall" "$big_events_cpu" "$big_events_kib"
if ((tshark_large)); then
  m=$(measure "${tshark_text[@]}" "$work/large.pcap")
  read -r w c k <<<"$m"
  row text "tshark -V" "$w" "$c" "$k"
  m=$(measure "${tshark_events[@]}" "$work/large.pcap")
  read -r w c k <<<"$m"
  row events "tshark -T fields" "$w" "$c" "$k"
fi
echo
echo "peak memory of vigilon-decode (MB): $frames frames: text $(mb "$our_text_kib")," \
  "events $(mb "$our_events_kib"); $large_frames frames: text $(mb "$big_text_kib")," \
  "events $(mb "$big_events_kib")"
