#!/usr/bin/env bash
# make bench, the window's close during a Generate: the real program on Xvfb
# under openbox, started on a noise picture, Generate It clicked, and Alt+F4
# pressed (the window manager closes the window as its close box does) once
# the page is being written. Prints how long the program took to end after
# the key, and checks that no page was left.
#   bench/close-during-generate.sh BUILD_DIR [WIDTH HEIGHT]
# DOTMOSAIC_WINDOW names another window program to measure (an older build).
set -uo pipefail
build=${1:-build}
width=${2:-8000}
height=${3:-8000}
top=$(cd "$(dirname "$0")/.." && pwd)
program=${DOTMOSAIC_WINDOW:-$top/$build/bin/dotmosaic}
maker="$top/$build/bench/make-picture"
for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null || { echo "no $tool: the close during a Generate is not measured"; exit 0; }
done
out="$top/bench-out/close"
mkdir -p "$out"
picture="$out/noise-${width}x${height}.bmp"
[ -s "$picture" ] || "$maker" noise "$width" "$height" "$picture" || exit 1
rm -f "$out"/*.html "$out"/.dotmosaic-*
scratch=$(mktemp -d)
xvfb_pid=
openbox_pid=
app_pid=
cleanup() {
    for pid in "$app_pid" "$openbox_pid" "$xvfb_pid"; do
        [ -z "$pid" ] || kill "$pid" 2>/dev/null
        [ -z "$pid" ] || wait "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

exec 3> "$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > "$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
until [ -s "$scratch/display" ]; do sleep 0.05; done
export DISPLAY=:$(head -n 1 "$scratch/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -m 700 "$scratch/run"
export XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/config HOME=$scratch
openbox > "$scratch/openbox.log" 2>&1 &
openbox_pid=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do sleep 0.05; done

"$program" "$picture" > "$scratch/program.log" 2>&1 &
app_pid=$!
window=
# The window is up once it has loaded the picture: its title bar's close is
# offered, and the program no longer reads the picture.
until window=$(xdotool search --onlyvisible --class dotmosaic 2>/dev/null | tail -n 1) && [ -n "$window" ] &&
    xprop -id "$window" _NET_WM_ALLOWED_ACTIONS 2>/dev/null | grep -q ACTION_CLOSE &&
    ! ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -qF "$picture"; do
    kill -0 "$app_pid" 2>/dev/null || { echo "the program ended"; cat "$scratch/program.log"; exit 1; }
    sleep 0.1
done
sleep 1 # the preview's engine settles
xdotool mousemove --window "$window" 142 292 click 1
# Written unnamed (O_TMPFILE, "#N (deleted)") or under a hidden name.
until ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -Eq "$out/(#|\.dotmosaic-)"; do
    kill -0 "$app_pid" 2>/dev/null || { echo "the program ended"; exit 1; }
    sleep 0.02
done
sleep 0.5
start=$(date +%s.%N)
xdotool key alt+F4
# A program that does not let go is given a minute.
for _ in $(seq 600); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
    left=$(ls -A "$out" | grep -v '\.bmp$')
    printf 'Close during the Generate of %d x %d: the program still ran a minute after Alt+F4; left: %s\n' \
        "$width" "$height" "${left:-nothing}"
    exit 0
fi
wait "$app_pid"
status=$?
end=$(date +%s.%N)
app_pid=
left=$(ls -A "$out" | grep -v '\.bmp$')
printf 'Close during the Generate of %d x %d: the program ended %.2f s after Alt+F4 (status %d); left: %s\n' \
    "$width" "$height" "$(awk "BEGIN { print $end - $start }")" "$status" "${left:-nothing}"
