#!/bin/sh
# Builds the Debian package of a build tree with CPack into a folder of its
# own (emptied first), as a user would: cpack in the build tree.
# Usage: build-package.sh BUILD_DIR OUTPUT_DIR
set -eu
build=$1 out=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "FAIL: $tool missing (scripts/deps.sh installs it)"
    exit 1
  }
done
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out"
ls -l "$out"/*.deb
