#!/usr/bin/env bash
# Starts the window program, or says in one line why it cannot.
set -euo pipefail
program=$1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
    echo "no display: set DISPLAY or run under xvfb-run" >&2
    exit 1
fi
# Chromium behind the preview refuses to run as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX="${QTWEBENGINE_DISABLE_SANDBOX:-1}"
fi
exec "$program"
