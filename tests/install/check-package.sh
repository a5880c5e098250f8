#!/bin/sh
# The package's control fields and file list, its desktop entries, metainfo
# and manual pages, the systemd units of vigilond, the user the system
# service runs as, the maintainer scripts, and lintian's verdict.
# Usage: check-package.sh PACKAGE_DIR VERSION APP_ID SOURCE_DIR BUILD_DIR
set -eu
PACKAGE_DIR=$1 VERSION=$2 APP_ID=$3 source=$4 build=$5
. "$(dirname "$0")/common.sh"
find_package
need desktop-file-validate appstreamcli lintian readelf man systemd-analyze systemd-sysusers
# vigilond, the monitor without a display, is in the package where the build
# tree made it.
daemon=
[ -x "$build/bin/vigilond" ] && daemon=vigilond

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vigilon ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$VERSION" ] || fail "Version is '$(field Version)', not $VERSION"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
echo "$(field Maintainer)" | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' ||
  fail "Maintainer is '$(field Maintainer)'"
[ -n "$(field Description)" ] || fail "no Description"
# Depends are computed from the programs: the libraries they link.
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libcapi20-3 \
  libpcap0.8 libgstreamer1.0-0 qt6-qpa-plugins; do
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -Fqx "$lib" ||
    fail "Depends lacks $lib: $depends"
done

# The file list: what must be there, and nothing else.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/list"
required="/usr/share/applications/$APP_ID.desktop
/usr/share/vigilon/autostart/$APP_ID.desktop
/usr/share/metainfo/$APP_ID.metainfo.xml
/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg
/usr/share/doc/vigilon/copyright
/usr/share/doc/vigilon/changelog.gz
/usr/lib/systemd/user/vigilond.service
/usr/lib/systemd/system/vigilond.service
/usr/lib/sysusers.d/vigilon.conf
/usr/share/man/man8/vigilond.8.gz"
[ -n "$daemon" ] && required="$required
/usr/bin/vigilond"
for p in $programs; do
  required="$required
/usr/bin/$p
/usr/share/man/man1/$p.1.gz"
done
for size in $icon_sizes; do
  required="$required
/usr/share/icons/hicolor/${size}x$size/apps/$APP_ID.png"
done
echo "$required" | while read -r path; do
  grep -qx "$path" "$work/list" || echo "$path"
done >"$work/missing"
[ -s "$work/missing" ] && fail "missing from the package: $(tr '\n' ' ' <"$work/missing")"
grep -v '/$' "$work/list" | grep -Ev \
  "^/usr/bin/(vigilon|alertor|linesim|vigilon-decode|vigilond)$|^/usr/lib/systemd/(user|system)/vigilond\.service$|^/usr/lib/sysusers\.d/vigilon\.conf$|^/usr/share/man/man8/vigilond\.8\.gz$|^/usr/share/applications/$APP_ID\.desktop$|^/usr/share/vigilon/autostart/$APP_ID\.desktop$|^/usr/share/metainfo/$APP_ID\.metainfo\.xml$|^/usr/share/icons/hicolor/[0-9a-z]+/apps/$APP_ID\.(png|svg)$|^/usr/share/man/man1/[a-z-]+\.1\.gz$|^/usr/share/doc/vigilon/" \
  >"$work/extra" || true
[ -s "$work/extra" ] && fail "not expected in the package: $(tr '\n' ' ' <"$work/extra")"
# Nothing starts at login for everyone, and no unit is enabled: no
# configuration in /etc, no .wants or .requires folder anywhere.
grep -q '^/etc/' "$work/list" && fail "the package installs into /etc: $(grep '^/etc/' "$work/list")"
grep -Eq '\.(wants|requires)/' "$work/list" &&
  fail "the package enables a unit: $(grep -E '\.(wants|requires)/' "$work/list" | tr '\n' ' ')"

# The programs: no search path into the build tree (or anywhere), and no
# mention of the build or source folder.
for p in $programs $daemon; do
  readelf -d "$root/usr/bin/$p" | grep -E 'RPATH|RUNPATH' && fail "$p has an RPATH/RUNPATH"
done
# vigilond runs where there is no display: no Qt GUI library.
if [ -n "$daemon" ] && [ -f "$root/usr/bin/vigilond" ]; then
  readelf -d "$root/usr/bin/vigilond" | grep -E 'NEEDED.*libQt6(Gui|Widgets)' &&
    fail "vigilond links a Qt GUI library"
fi
if grep -rlF "$build" "$root" >"$work/mentions"; then
  fail "files that name the build tree $build: $(cat "$work/mentions")"
fi
if grep -rlF "$source/" "$root" >"$work/mentions"; then
  fail "files that name the source tree $source: $(cat "$work/mentions")"
fi

# Desktop entries, the icon they name, the metainfo and its screenshots.
for entry in "$root/usr/share/applications/$APP_ID.desktop" \
  "$root/usr/share/vigilon/autostart/$APP_ID.desktop"; do
  desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
  grep -qx "Icon=$APP_ID" "$entry" || fail "$entry does not name the icon $APP_ID"
  grep -qx "Exec=vigilon" "$entry" || fail "$entry does not start vigilon"
done
metainfo=$root/usr/share/metainfo/$APP_ID.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate --no-net"
grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $APP_ID.desktop"
grep -q "<release version=\"$VERSION\"" "$metainfo" || fail "the metainfo's release is not $VERSION"
shots=$(sed -n 's|.*<image>\(.*\)</image>.*|\1|p' "$metainfo")
[ -n "$shots" ] || fail "the metainfo references no screenshot"
for url in $shots; do
  case $url in https://*) ;; *) fail "screenshot $url is not an https address" ;; esac
  [ -f "$source/docs/screenshots/$(basename "$url")" ] ||
    fail "screenshot $url is not one of docs/screenshots"
done
for size in $icon_sizes; do
  file "$root/usr/share/icons/hicolor/${size}x$size/apps/$APP_ID.png" |
    grep -q "PNG image data, $size x $size," || fail "the ${size}px icon is not a $size x $size PNG"
done

# Manual pages: each renders with no complaint from groff and names its program.
for p in $programs vigilond; do
  page=$root/usr/share/man/man1/$p.1.gz
  [ $p = vigilond ] && page=$root/usr/share/man/man8/$p.8.gz
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/man-warnings") ||
    fail "man $p"
  [ -s "$work/man-warnings" ] && fail "man $p: $(cat "$work/man-warnings")"
  echo "$out" | grep -q "^NAME" || fail "man $p has no NAME section"
  echo "$out" | grep -q "$VERSION" || fail "man $p does not give the version $VERSION"
done

# The units of vigilond. unit_values UNIT SECTION KEY: the values KEY is
# given in SECTION, one a line, in order.
unit_values() {
  awk -v section="[$2]" -v key="$3" '
    /^[ \t]*[#;]/ { next }
    /^\[/ { in_section = ($0 == section); next }
    in_section && index($0, key "=") == 1 { print substr($0, length(key) + 2) }
  ' "$1"
}
# expect UNIT SECTION KEY VALUE: KEY is given once in SECTION, as VALUE.
expect() {
  got=$(unit_values "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$(basename "$(dirname "$1")")/$(basename "$1"): [$2] $3 is '$got', not '$4'"
}
user_unit=$root/usr/lib/systemd/user/vigilond.service
system_unit=$root/usr/lib/systemd/system/vigilond.service
for unit in "$user_unit" "$system_unit"; do
  [ -f "$unit" ] || continue
  expect "$unit" Unit Documentation 'man:vigilond(8)'
  expect "$unit" Service Restart on-failure
  expect "$unit" Service ExecReload '/bin/kill -HUP $MAINPID'
done
if [ -f "$user_unit" ]; then
  expect "$user_unit" Service ExecStart /usr/bin/vigilond
  expect "$user_unit" Install WantedBy default.target
  [ -z "$(unit_values "$user_unit" Service User)" ] || fail "the user unit names a User"
fi
if [ -f "$system_unit" ]; then
  expect "$system_unit" Service User vigilon
  expect "$system_unit" Service Group vigilon
  expect "$system_unit" Service ConfigurationDirectory vigilon
  expect "$system_unit" Service StateDirectory vigilon
  expect "$system_unit" Service ExecStart \
    '/usr/bin/vigilond --config ${CONFIGURATION_DIRECTORY}/Vigilon.ini --data-folder ${STATE_DIRECTORY}'
  expect "$system_unit" Service ReadWritePaths /etc/vigilon
  expect "$system_unit" Service RestrictAddressFamilies 'AF_UNIX AF_INET AF_INET6'
  expect "$system_unit" Service ProtectSystem strict
  for key in NoNewPrivileges ProtectHome PrivateTmp ProtectKernelTunables ProtectControlGroups \
    LockPersonality RestrictRealtime; do
    expect "$system_unit" Service $key yes
  done
  # What a local controller (/dev/capi20), TCP or a capture command needs
  # stays open.
  for key in PrivateNetwork PrivateDevices DevicePolicy DeviceAllow ProtectClock \
    MemoryDenyWriteExecute IPAddressDeny; do
    [ -z "$(unit_values "$system_unit" Service $key)" ] ||
      fail "the system unit sets $key, which a CAPI, TCP or capture source may need open"
  done
  expect "$system_unit" Install WantedBy multi-user.target
fi
# systemd's own verdict on both, with nothing to say. verify wants the program
# to exist: where the build tree made no vigilond, another of the package's
# programs stands in for it (the ExecStart lines are checked above).
mkdir "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
program=$root/usr/bin/vigilond
[ -x "$program" ] || program=$root/usr/bin/vigilon
for scope in user system; do
  unit=$root/usr/lib/systemd/$scope/vigilond.service
  [ -f "$unit" ] || continue
  mkdir "$work/units/$scope"
  sed "s|/usr/bin/vigilond|$program|" "$unit" >"$work/units/$scope/vigilond.service"
  flag=--system
  [ $scope = user ] && flag=--user
  if ! XDG_RUNTIME_DIR=$work/runtime SYSTEMD_LOG_COLOR=0 systemd-analyze $flag verify --man=no \
    "$work/units/$scope/vigilond.service" >"$work/verify" 2>&1 || [ -s "$work/verify" ]; then
    fail "systemd-analyze verify of the $scope unit: $(cat "$work/verify")"
  fi
done

# The service's user: what the package's sysusers.d file makes, through the
# postinst as dpkg runs it, in a root of its own. Once more for an upgrade:
# still one such user. systemctl is not reached there (no systemd runs in
# that root); one that would be called only records its arguments.
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script in the package"
done
# The maintainer scripts only ever reload the service manager: nothing is
# enabled, started or stopped.
if grep -h 'systemctl' "$work/control/postinst" "$work/control/postrm" 2>/dev/null |
  grep -v '^[[:space:]]*#' | grep -v 'systemctl --system daemon-reload' >"$work/systemctl"; then
  fail "the maintainer scripts call systemctl for more than daemon-reload: $(cat "$work/systemctl")"
fi
if [ -x "$work/control/postinst" ]; then
  sysroot=$work/sysroot
  mkdir -p "$sysroot/etc" "$sysroot/usr/lib" "$work/stubs"
  cp -r "$root/usr/lib/sysusers.d" "$sysroot/usr/lib/"
  printf '#!/bin/sh\necho "$@" >>"%s/systemctl-calls"\n' "$work" >"$work/stubs/systemctl"
  chmod 755 "$work/stubs/systemctl"
  for run in install upgrade; do
    DPKG_ROOT=$sysroot PATH=$work/stubs:$PATH "$work/control/postinst" configure \
      >"$work/postinst.out" 2>&1 || fail "postinst configure ($run): $(cat "$work/postinst.out")"
  done
  users=$(grep '^vigilon:' "$sysroot/etc/passwd" 2>/dev/null || true)
  [ "$(echo "$users" | grep -c .)" = 1 ] || fail "postinst made these users vigilon: '$users'"
  uid=$(echo "$users" | cut -d: -f3) gid=$(echo "$users" | cut -d: -f4)
  [ -n "$uid" ] && [ "$uid" -gt 0 ] && [ "$uid" -lt 1000 ] || fail "vigilon's uid $uid is not a system user's"
  echo "$users" | cut -d: -f6 | grep -qx /var/lib/vigilon || fail "vigilon's home is not /var/lib/vigilon: $users"
  echo "$users" | cut -d: -f7 | grep -Eq '/nologin$' || fail "vigilon can log in: $users"
  grep -q "^vigilon:x:$gid:" "$sysroot/etc/group" 2>/dev/null ||
    fail "no group vigilon of gid $gid: $(cat "$sysroot/etc/group" 2>&1)"
fi

# lintian: no error; what it still says is printed.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || fail "lintian"
cat "$work/lintian"

finish
