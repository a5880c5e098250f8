#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs
# every test built with GCC, then runs the tests
# labelled asan again under clang's address and undefined-behaviour
# sanitizers (the fuzz targets on a fixed number of inputs with them) and
# those labelled tsan under ThreadSanitizer, each in a tree of its own that
# builds only those tests and the programs they start. At the end it prints
# the time each stage took.
#
# The sanitizer trees are built at the lowest priority while the main tests
# run: most of those tests wait on programs, sockets and timers, and the
# builds take the processor time that leaves. VIGILON_OVERLAP=0 builds them
# afterwards instead.
#
# Extra arguments go to the first ctest run. VIGILON_SANITIZE_RUNS=0 skips the
# sanitizer runs; VIGILON_TEST_JOBS sets how many tests run at once. Longer
# fuzzing: cmake --build build-asan --target fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VIGILON_BUILD_DIR:-build}
jobs=$(nproc)
# Most tests wait on programs, sockets and timers: three at a time per core.
test_jobs=${VIGILON_TEST_JOBS:-$((jobs * 3))}
sanitize=${VIGILON_SANITIZE_RUNS:-1}
overlap=${VIGILON_OVERLAP:-1}
started=$(date +%s)
stagefile=$(mktemp)
background=

# stage NAME COMMAND...: runs the command and notes how long it took.
stage() {
  local name=$1 start status=0
  shift
  start=$(date +%s)
  "$@" || status=$?
  printf '  %-26s %4d s%s\n' "$name" $(($(date +%s) - start)) \
    "$([ $status = 0 ] || echo ' (failed)')" >>"$stagefile"
  return $status
}
report() {
  local status=$?
  if [ -n "$background" ] && kill -0 "$background" 2>/dev/null; then
    kill -- -"$background" 2>/dev/null || true
  fi
  if [ -s "$stagefile" ]; then
    echo
    if grep -q '\*' "$stagefile"; then
      echo "Time of each stage (those marked * ran beside the main tests, at low priority):"
    else
      echo "Time of each stage:"
    fi
    cat "$stagefile"
    printf '  %-26s %4d s\n' total $(($(date +%s) - started))
  fi
  rm -f "$stagefile"
  exit $status
}
trap report EXIT

# The main tree is built with GCC, Debian's own compiler, the sanitizer trees
# with clang, so every run checks both compilers.
# Every tree is a unity build: the files of a library are compiled together,
# eight at a time, so that the precompiled header and Qt's headers are read
# once per batch instead of once per file.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIGILON_WERROR=ON \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 "$@"
}
# GCC's tree is there to build and run everything with the other compiler:
# -Og without debug information compiles in half the time of -O2 -g and
# keeps the warnings that need the flow of a function. The benchmarks and
# the screenshot helper are not built: no test runs them.
configure_gcc() {
  CC=gcc CXX=g++ configure "$1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -DNDEBUG" -DVIGILON_BENCHMARKS=OFF "${@:2}"
}
configure_clang() {
  CC=clang CXX=clang++ configure "$@"
}

# A sanitizer tree: the target tests_LABEL builds the tests of that label and
# the programs they start. Writes LABEL.built in the main tree with the exit
# status; the output goes to LABEL-build.log there.
sanitized_build() {
  local label=$1 mode=$2 fuzz=$3 mark=${4:-} status=0
  {
    stage "$label configure$mark" configure_clang "$build-$label" -DVIGILON_SANITIZE="$mode" \
      -DVIGILON_FUZZ="$fuzz" &&
      stage "$label build$mark" cmake --build "$build-$label" --target "tests_$label"
  } >"$build/$label-build.log" 2>&1 </dev/null || status=$?
  echo $status >"$build/$label.built"
}
sanitizer_builds() {
  sanitized_build asan ON ON "$@"
  sanitized_build tsan thread OFF "$@"
}
# Waits for the tree of LABEL, shows its build's output, runs its tests.
sanitized_test() {
  local label=$1
  while [ ! -e "$build/$label.built" ]; do sleep 1; done
  cat "$build/$label-build.log"
  [ "$(cat "$build/$label.built")" = 0 ] || exit 1
  stage "$label test" ctest --test-dir "$build-$label" --output-on-failure -j"$test_jobs" -L "^$label\$"
}

stage deps scripts/deps.sh
stage configure configure_gcc "$build"
stage build cmake --build "$build"
rm -f "$build"/{asan,tsan}.built

if [ "$sanitize" != 0 ] && [ "$overlap" != 0 ]; then
  # A process group of its own, so that an early end takes the builds along.
  set -m
  (
    # Whatever ends it, the main run learns that the trees are not ready.
    trap 'for l in asan tsan; do [ -e "$build/$l.built" ] || echo 1 >"$build/$l.built"; done' EXIT
    renice -n 19 -p $BASHPID >/dev/null || true
    ionice -c 3 -p $BASHPID 2>/dev/null || true
    sanitizer_builds ' *'
  ) &
  background=$!
  set +m
fi

stage test ctest --test-dir "$build" --output-on-failure -j"$test_jobs" "$@"

[ "$sanitize" = 0 ] && exit 0
[ -n "$background" ] || sanitizer_builds

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} sanitized_test asan
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} sanitized_test tsan
