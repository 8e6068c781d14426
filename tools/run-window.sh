#!/usr/bin/env bash
# Starts the window program, or says in one line why it cannot.
#   tools/run-window.sh PROGRAM    start it
#   tools/run-window.sh --check    only check that there is a display
set -euo pipefail
program=$1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "make run: no display: set DISPLAY, or run it under a virtual one with 'xvfb-run -a make run' (Debian package xvfb)" >&2
    exit 1
fi
[ "$program" != --check ] || exit 0
# Chromium behind the preview refuses to run as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX="${QTWEBENGINE_DISABLE_SANDBOX:-1}"
fi
exec "$program"
