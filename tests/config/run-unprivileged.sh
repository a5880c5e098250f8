#!/bin/sh
# Runs a test program as an unprivileged user when started as root, so that
# the cases of read-only files and folders meet real permission checks (root
# passes them all). Skips (exit 77) when not started as root, where the plain
# run of the test already is unprivileged, and where no such user can run it.
[ "$(id -u)" = 0 ] || exit 77
command -v setpriv >/dev/null 2>&1 || exit 77
as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
$as_nobody test -x "$1" || exit 77
exec $as_nobody "$@"
