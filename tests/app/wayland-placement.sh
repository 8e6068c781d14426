#!/usr/bin/env bash
# The whole window on screen at each start on a Wayland compositor, which
# places each new window itself: weston's headless back end drawing in
# software on a 1280 x 1024 screen, its screenshots read by
# window-on-screen.py. Weston places windows from a random sequence that
# starts alike in each run of weston, so the starts here meet the same
# places each time; the first ones put the window low.
#   tests/app/wayland-placement.sh PROGRAM [STARTS]
set -uo pipefail
program=$1
starts=${2:-4}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
weston_pid=
app_pid=
cleanup() {
    for pid in "$app_pid" "$weston_pid"; do
        [ -z "$pid" ] || kill "$pid" 2>/dev/null
        [ -z "$pid" ] || wait "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
chmod 700 "$scratch"
export XDG_RUNTIME_DIR=$scratch XDG_CONFIG_HOME=$scratch/config HOME=$scratch
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
python=/usr/bin/python3
[ -x "$python" ] || python=python3
socket=wayland-placement
# --debug lets weston-screenshooter take the screen.
weston --backend=headless-backend.so --use-pixman --socket=$socket --width=1280 --height=1024 \
    --idle-time=0 --shell=desktop-shell.so --debug > "$scratch/weston.log" 2>&1 &
weston_pid=$!
until [ -S "$scratch/$socket" ]; do
    kill -0 "$weston_pid" 2>/dev/null || { echo "FAIL: weston did not start:"; cat "$scratch/weston.log"; exit 1; }
    sleep 0.05
done
mkdir "$scratch/shots"
# Where the window shows now, as window-on-screen.py tells.
look() {
    rm -f "$scratch"/shots/*.png
    (cd "$scratch/shots" && WAYLAND_DISPLAY=$socket weston-screenshooter > /dev/null 2>&1)
    local shot
    shot=$(ls "$scratch"/shots/*.png 2>/dev/null | head -n 1)
    [ -n "$shot" ] && "$python" "$here/window-on-screen.py" "$shot" || echo none
}

failures=0
for start in $(seq 1 "$starts"); do
    env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY=$socket "$program" > "$scratch/program.log" 2>&1 &
    app_pid=$!
    # Settled once two looks in turn find the window at the same place; a
    # minute is long past any start on a busy machine.
    seen=none
    previous=
    until=$((SECONDS + 60))
    while :; do
        kill -0 "$app_pid" 2>/dev/null || { seen="the program ended"; break; }
        seen=$(look)
        [ "$seen" = none ] || [ "$seen" != "$previous" ] || break
        [ "$SECONDS" -lt "$until" ] || break
        previous=$seen
        sleep 0.2
    done
    echo "start $start: $seen" >> "$scratch/looks"
    case $seen in
        whole*) ;;
        *) echo "FAIL: start $start: the window shows $seen"; cat "$scratch/program.log"; failures=$((failures + 1)) ;;
    esac
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=
done
[ -z "${DOTMOSAIC_SHOW_LOOKS:-}" ] || cat "$scratch/looks"
[ "$failures" -eq 0 ] && echo PASS || exit 1
