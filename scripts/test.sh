#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs
# every test (fuzz targets time-bounded included), then runs the tests of the
# code that parses outside input and crosses threads again under the address
# and undefined-behaviour sanitizers, and the CAPI, Alertor and line simulator
# tests under ThreadSanitizer.
#
# Extra arguments go to the first ctest run. VIGILON_SANITIZE_RUNS=0 skips the
# sanitizer runs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build=${VIGILON_BUILD_DIR:-build}
configure() {
  local dir=$1
  shift
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIGILON_WERROR=ON "$@"
}

configure "$build" -DVIGILON_FUZZ=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"

[ "${VIGILON_SANITIZE_RUNS:-1}" = 0 ] && exit 0

# Each sanitizer tree builds only the tests it runs and the programs they start.
sanitized_run() {
  local dir=$1 mode=$2 pattern=$3
  shift 3
  configure "$dir" -DVIGILON_SANITIZE="$mode"
  cmake --build "$dir" --target "$@"
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" -R "$pattern"
}

asan_tests=(test_decoder_d3access test_decoder_linelist test_decoder_tool
  test_config_inifile test_config_configread test_config_numbertotext test_config_fulldisk
  test_install_settings_location test_monitor_text test_monitor_core
  test_platform_atomicfile test_platform_clock test_platform_messagebox
  test_capi_receiver test_capi_addon test_capi_integration test_capi_reconnect
  test_alertor test_alertor_integration test_linesim)
tsan_tests=(test_capi_receiver test_capi_addon test_capi_integration test_capi_reconnect
  test_alertor test_alertor_integration test_linesim)
programs=(linesim alertor vigilon-decode)

join() { local IFS='|'; echo "^($*)\$"; }

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  sanitized_run "$build-asan" ON "$(join "${asan_tests[@]}")" "${asan_tests[@]}" "${programs[@]}"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} \
  sanitized_run "$build-tsan" thread "$(join "${tsan_tests[@]}")" "${tsan_tests[@]}" "${programs[@]}"
