# Shared by the package checks: the package of the build and a few helpers.

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
failures=0

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "FAIL: $tool missing (scripts/deps.sh installs it)"
      exit 1
    }
  done
}

# Sets deb and arch: the package that build-package.sh made.
find_package() {
  need dpkg dpkg-deb
  arch=$(dpkg --print-architecture)
  deb=$PACKAGE_DIR/vigilon_${VERSION}_${arch}.deb
  [ -f "$deb" ] || {
    echo "FAIL: no package $deb; found: $(ls "$PACKAGE_DIR" 2>/dev/null)"
    exit 1
  }
}

# The four programs and where an installed Vigilon keeps everything else.
programs="vigilon alertor linesim vigilon-decode"
icon_sizes="16 22 24 32 48 64 128 256"

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "PASS"
}
