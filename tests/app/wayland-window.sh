#!/usr/bin/env bash
# Runs a window test on a headless Wayland compositor of its own: weston's
# headless back end on a private socket, ended when the test ends. The test
# gets WAYLAND_DISPLAY alone: no DISPLAY, no QT_QPA_PLATFORM.
#   tests/app/wayland-window.sh TEST-PROGRAM [ARG]...
set -uo pipefail
scratch=$(mktemp -d)
weston_pid=
cleanup() {
    [ -z "$weston_pid" ] || kill "$weston_pid" 2>/dev/null
    [ -z "$weston_pid" ] || wait "$weston_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
chmod 700 "$scratch"
export XDG_RUNTIME_DIR=$scratch
# The file dialog keeps its settings here, away from the user's and from
# other tests' locks.
export XDG_CONFIG_HOME=$scratch/config
socket=wayland-test
weston --backend=headless-backend.so --socket=$socket --width=1280 --height=1024 --idle-time=0 \
    --shell=desktop-shell.so > "$scratch/weston.log" 2>&1 &
weston_pid=$!
# The socket appears once weston listens; a weston that ends first failed.
until [ -S "$scratch/$socket" ]; do
    if ! kill -0 "$weston_pid" 2>/dev/null; then
        echo "FAIL: weston did not start:"; cat "$scratch/weston.log"
        exit 1
    fi
    sleep 0.05
done
env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=$socket "$@"
status=$?
[ "$status" -eq 0 ] || { echo "--- weston's log:"; cat "$scratch/weston.log"; }
exit $status
