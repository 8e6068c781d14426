#!/usr/bin/env bash
# The window as assistive technology sees it: the program started on an X
# server of its own (Xvfb) with a D-Bus session and the accessibility bus
# (AT-SPI), its accessible tree read by accessible-tree.py.
#   tests/app/accessibility.sh PROGRAM HOMEPAGE
set -uo pipefail
program=$1
homepage=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
    [ -z "$xvfb_pid" ] || wait "$xvfb_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

exec 3> "$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > "$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
until [ -s "$scratch/display" ]; do
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "FAIL: Xvfb did not start:"; cat "$scratch/xvfb.log"; exit 1; }
    sleep 0.05
done
export DISPLAY=:$(head -n 1 "$scratch/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -m 700 "$scratch/run"
export XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/config HOME=$scratch
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
# Qt serves the accessibility bus whenever there is one, not only when a
# screen reader has asked for it.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# Debian's interpreter, which has the GObject bindings.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

# The reader runs in the session, the accessibility bus started for it, and
# starts the program itself; the session's bus ends with it.
dbus-run-session -- sh -c '/usr/libexec/at-spi-bus-launcher --launch-immediately &
    exec "$0" "$1" "$2" "$3"' "$python" "$here/accessible-tree.py" "$program" "$homepage" 2> "$scratch/session.log"
status=$?
[ "$status" -eq 0 ] || { echo "--- the session's output:"; grep -v 'fd limit' "$scratch/session.log"; }
exit $status
