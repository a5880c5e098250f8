#!/bin/sh
# The package's control fields and file list, its desktop entries, metainfo
# and manual pages, and lintian's verdict.
# Usage: check-package.sh PACKAGE_DIR VERSION APP_ID SOURCE_DIR BUILD_DIR
set -eu
PACKAGE_DIR=$1 VERSION=$2 APP_ID=$3 source=$4 build=$5
. "$(dirname "$0")/common.sh"
find_package
need desktop-file-validate appstreamcli lintian readelf man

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
/usr/share/doc/vigilon/changelog.gz"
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
  "^/usr/bin/(vigilon|alertor|linesim|vigilon-decode)$|^/usr/share/applications/$APP_ID\.desktop$|^/usr/share/vigilon/autostart/$APP_ID\.desktop$|^/usr/share/metainfo/$APP_ID\.metainfo\.xml$|^/usr/share/icons/hicolor/[0-9a-z]+/apps/$APP_ID\.(png|svg)$|^/usr/share/man/man1/[a-z-]+\.1\.gz$|^/usr/share/doc/vigilon/" \
  >"$work/extra" || true
[ -s "$work/extra" ] && fail "not expected in the package: $(tr '\n' ' ' <"$work/extra")"
# Nothing starts at login for everyone.
grep -q '^/etc/' "$work/list" && fail "the package installs into /etc: $(grep '^/etc/' "$work/list")"

# The programs: no search path into the build tree (or anywhere), and no
# mention of the build or source folder.
for p in $programs; do
  readelf -d "$root/usr/bin/$p" | grep -E 'RPATH|RUNPATH' && fail "$p has an RPATH/RUNPATH"
done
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
for p in $programs; do
  page=$root/usr/share/man/man1/$p.1.gz
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/man-warnings") ||
    fail "man $p"
  [ -s "$work/man-warnings" ] && fail "man $p: $(cat "$work/man-warnings")"
  echo "$out" | grep -q "^NAME" || fail "man $p has no NAME section"
  echo "$out" | grep -q "$VERSION" || fail "man $p does not give the version $VERSION"
done

# lintian: no error; what it still says is printed.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || fail "lintian"
cat "$work/lintian"

finish
