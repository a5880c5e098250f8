#!/usr/bin/env bash
# The test command: installs what is missing, configures, builds and runs
# every test (fuzz targets time-bounded included).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build=${VIGILON_BUILD_DIR:-build}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIGILON_WERROR=ON -DVIGILON_FUZZ=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
