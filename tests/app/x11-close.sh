#!/usr/bin/env bash
# The window closed while Generate It writes a page, under an EWMH window
# manager (openbox on an X server of its own, Xvfb): the program is started
# on a noise picture, Generate It is clicked, and once the page is being
# written Alt+F4 is pressed (the window manager closes the window as its
# close box does). The program must end with status 0, leave no page of its
# own and keep the old page of that name as it was.
#   tests/app/x11-close.sh PROGRAM
set -uo pipefail
program=$1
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
fail() {
    echo "FAIL: $*"
    [ ! -f "$scratch/program.log" ] || { echo "--- the program's output:"; cat "$scratch/program.log"; }
    exit 1
}

exec 3> "$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp > "$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
until [ -s "$scratch/display" ]; do
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
    sleep 0.05
done
export DISPLAY=:$(head -n 1 "$scratch/display")
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -m 700 "$scratch/run"
export XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/config HOME=$scratch
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
openbox > "$scratch/openbox.log" 2>&1 &
openbox_pid=$!
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    kill -0 "$openbox_pid" 2>/dev/null || fail "openbox did not start: $(cat "$scratch/openbox.log")"
    sleep 0.05
done

# A 24-bit BMP of random pixels: every pixel a colour run of the page.
le32() { # a 32-bit number's four bytes, lowest first
    local escapes= i
    for i in 0 8 16 24; do
        escapes+=$(printf '\\%03o' $((($1 >> i) & 255)))
    done
    printf "$escapes"
}
noise_bmp() { # width height file; width a multiple of 4, so rows need no padding
    local data=$(($1 * $2 * 3))
    {
        printf 'BM'; le32 $((54 + data)); le32 0; le32 54
        le32 40; le32 "$1"; le32 "$2"; printf '\x01\x00\x18\x00'; le32 0; le32 "$data"
        le32 2835; le32 2835; le32 0; le32 0
        head -c "$data" /dev/urandom
    } > "$3"
}

folder=$scratch/pictures
mkdir "$folder"
old_page='<p>the old page</p>'
# Waits while the program lives; a minute is long past any answer.
wait_for() {
    local what=$1 until=$((SECONDS + 60))
    shift
    until "$@"; do
        kill -0 "$app_pid" 2>/dev/null || fail "$what: the program ended"
        [ "$SECONDS" -lt "$until" ] || fail "$what: not within a minute"
        sleep 0.05
    done
}
window=
shown() { # the main window, by its caption (a message box has its own)
    window=$(xdotool search --onlyvisible --name '^Dotmosaic$' 2>/dev/null | tail -n 1)
    [ -n "$window" ] && xprop -id "$window" _NET_WM_ALLOWED_ACTIONS 2>/dev/null | grep -q ACTION_CLOSE
}
# The picture is loaded once the program holds it open no more.
loaded() {
    shown && ! ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -qF "$folder/noise.bmp"
}
# The page is being written: unnamed (O_TMPFILE, "#N (deleted)") or under a
# hidden name in the picture's folder.
writing() {
    ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -Eq "$folder/(#|\.dotmosaic-)"
}
gone() {
    ! xprop -id "$window" WM_CLASS > /dev/null 2>&1
}
# Generate It, clicked where the window has it, once the picture shows.
click_generate() {
    wait_for "the window shows the picture" loaded
    deadline=$((SECONDS + 60))
    xdotool mousemove --window "$window" 142 292 click 1
}
# The completion box came first: the page was written before the close.
completed() { # a window of the program's other than the main one: a message box
    local other
    for other in $(xdotool search --onlyvisible --class dotmosaic 2>/dev/null); do
        [ "$(xdotool getwindowname "$other" 2>/dev/null)" = Dotmosaic ] || return 0
    done
    return 1
}
# Alt+F4 pressed as a user presses it, into the window that has the focus
# (the one just clicked); the window manager takes the key.
press_close() {
    xdotool key alt+F4
}

# The program is held still (SIGSTOP) from the moment it writes the page
# until the window manager has taken the key and sent the close, which no
# one outside sees: a run where the page was done first (the completion box
# shows) is made again with the program held four times as long, and on a
# loaded machine, where the short write can be missed, made again a few more
# times at the longest hold.
side=2000
noise_bmp "$side" "$side" "$folder/noise.bmp"
for hold in 0.05 0.2 0.8 3.2 3.2 3.2 3.2 3.2; do
    printf '%s' "$old_page" > "$folder/noise.html"
    "$program" "$folder/noise.bmp" > "$scratch/program.log" 2>&1 &
    app_pid=$!
    click_generate
    until writing || completed; do
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended before the page was written"
        [ "$SECONDS" -lt "$deadline" ] || fail "no page written within a minute"
        # Qt may make the window anew as it starts: the click is made again
        # on the new one.
        gone && click_generate
        sleep 0.01
    done
    kill -STOP "$app_pid"
    completed && { kill -CONT "$app_pid"; kill "$app_pid"; wait "$app_pid" 2>/dev/null; app_pid=; continue; }
    press_close
    sleep "$hold"
    kill -CONT "$app_pid"
    # The program's end is the event waited on. A key that the window never
    # got (Qt made it anew meanwhile) is pressed again while it shows.
    for i in $(seq 600); do
        kill -0 "$app_pid" 2>/dev/null || break
        completed && break
        ! gone || ! shown || completed || press_close
        sleep 0.1
    done
    completed && { kill "$app_pid"; wait "$app_pid" 2>/dev/null; app_pid=; continue; }
    kill -0 "$app_pid" 2>/dev/null &&
        fail "the program still runs a minute after Alt+F4 (windows shown: $(xdotool search --onlyvisible --class dotmosaic 2>/dev/null | wc -l), the window $(gone && echo gone || echo there), focus on $(xdotool getwindowfocus 2>/dev/null) of $window; $(grep -E '^(State|VmRSS)' /proc/$app_pid/status | tr '\n' ' '))"
    wait "$app_pid"
    status=$?
    app_pid=
    [ "$status" -eq 0 ] || fail "exit status $status"
    left=$(ls -A "$folder")
    [ "$left" = "$(printf 'noise.bmp\nnoise.html')" ] || fail "files left: $left"
    [ "$(cat "$folder/noise.html")" = "$old_page" ] || fail "the old page changed: $(head -c 200 "$folder/noise.html")"
    echo "PASS (the program held $hold s while the key was pressed)"
    exit 0
done
fail "every page was written before the close could come, or the close was not honoured"
