#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Vigilon
# need and this machine lacks. As root it runs apt-get; otherwise it prints
# the apt-get line to run and fails.
set -euo pipefail

packages=(
  # tool chain
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config binutils
  clang-format git
  # Qt 6 (widgets, tests, platform plugins) and a font to draw with
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fonts-dejavu-core
  # the German translation: lupdate and lrelease, and Qt's own German texts
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  # CAPI 2.0 driver library
  libcapi20-dev libcapi20-3
  # trace captures
  libpcap-dev
  # sound
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # headless desktop for GUI tests, the demo and screenshots
  xvfb xauth trayer xdotool x11-apps x11-utils imagemagick procps
  # the Debian package and its checks: dpkg-shlibdeps, lintian, the desktop
  # entry and AppStream validators, man, file; unshare, setpriv and mount
  dpkg-dev lintian desktop-file-utils appstream man-db file util-linux mount
  # and of its systemd units and service user: systemd-analyze verify and
  # systemd-sysusers (nothing here runs systemd itself)
  systemd
  # the CAPI silent-link test takes a link down in a network namespace
  iproute2
  # the journal's tests: a session bus with a fake notification service, and
  # Python's csv module reading the journal file back
  dbus-daemon python3-dbusmock python3
  # names from address books: numbers in canonical form, and the CardDAV
  # tests' server
  libphonenumber-dev radicale
  # command lines split into words as a shell splits them (GLib)
  libglib2.0-dev
  # the MQTT publisher (libmosquitto), and the broker and clients its tests
  # run against
  libmosquitto-dev mosquitto mosquitto-clients
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages; run as root:" >&2
  echo "  apt-get update && $line" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
$line
