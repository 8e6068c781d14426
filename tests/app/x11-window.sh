#!/usr/bin/env bash
# The window under an EWMH window manager (openbox on an X server of its own,
# Xvfb): it asks for a fixed size and a close box only, the window manager
# offers neither resizing nor maximising, and asked to be maximised or full
# screen it lives on at its fixed size.
#   tests/app/x11-window.sh PROGRAM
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
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Xvfb picks a free display and writes its number once it listens.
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

openbox > "$scratch/openbox.log" 2>&1 &
openbox_pid=$!
# openbox owns the screen once it has set its check window on the root.
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    kill -0 "$openbox_pid" 2>/dev/null || { echo "FAIL: openbox did not start:"; cat "$scratch/openbox.log"; exit 1; }
    sleep 0.05
done

"$program" > "$scratch/program.log" 2>&1 &
app_pid=$!
# Waits until a condition holds, as long as the program lives; the X server
# answers in its own time on a busy machine, and a minute is long past any.
wait_for() {
    local what=$1 until=$((SECONDS + 60))
    shift
    until "$@"; do
        kill -0 "$app_pid" 2>/dev/null || { fail "$what: the program ended"; return 1; }
        [ "$SECONDS" -lt "$until" ] || { fail "$what: not within a minute"; return 1; }
        sleep 0.1
    done
}
window=
found() {
    window=$(xdotool search --onlyvisible --class dotmosaic 2>/dev/null | tail -n 1)
    [ -n "$window" ] && xprop -id "$window" _NET_WM_ALLOWED_ACTIONS 2>/dev/null | grep -q ACTION_CLOSE
}
wait_for "the window shows, managed" found || { cat "$scratch/program.log"; exit 1; }

# Qt may make the window anew while it starts (as the preview's surface
# comes up): checks made on a window that is then gone are made again on the
# new one, which is found as before. The window's end is the event waited on.
gone() {
    ! xprop -id "$window" WM_CLASS > /dev/null 2>&1
}
check_window() {
    # What the window asks: a fixed size, and through the Motif hints the
    # functions move, close (and resize, which the fixed size overrules), with no
    # minimise or maximise box.
    hints=$(xprop -id "$window" WM_NORMAL_HINTS _MOTIF_WM_HINTS)
    grep -q 'program specified minimum size: 723 by 365' <<< "$hints" || fail "minimum size 723 x 365: $hints"
    grep -q 'program specified maximum size: 723 by 365' <<< "$hints" || fail "maximum size 723 x 365: $hints"
    motif=$(sed -n 's/^_MOTIF_WM_HINTS([^)]*) = //p' <<< "$hints")
    IFS=', ' read -r mwm_flags mwm_functions mwm_decorations _ <<< "$motif"
    [ "$mwm_flags" = 0x3 ] || fail "Motif hints give functions and decorations: $motif"
    # Functions: resize 0x2, move 0x4, minimise 0x8, maximise 0x10, close 0x20.
    [ "$mwm_functions" = 0x26 ] || fail "Motif functions move, resize and close only: $motif"
    # Decorations: border 0x2, resize handles 0x4, title 0x8, menu 0x10,
    # minimise 0x20, maximise 0x40.
    [ $((mwm_decorations & 0x60)) -eq 0 ] || fail "Motif decorations without minimise or maximise: $motif"

    # What the window manager makes of it.
    actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
    for action in CLOSE MOVE; do
        grep -q "_NET_WM_ACTION_$action\b" <<< "$actions" || fail "allowed: $action: $actions"
    done
    for action in RESIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
        ! grep -q "_NET_WM_ACTION_$action\b" <<< "$actions" || fail "not allowed: $action: $actions"
    done

    # Asked to be maximised or full screen as a pager or a key binding asks.
    # The window manager refuses to maximise a window it may not resize, and
    # answers requests in turn: once it has made the window full screen, the
    # requests before were answered too. The window then asks to be normal
    # again; every state it takes is logged as the window manager sets it.
    xprop -spy -id "$window" _NET_WM_STATE > "$scratch/states" 2>&1 &
    spy_pid=$!
    until [ -s "$scratch/states" ]; do sleep 0.05; done
    for how in maximized_vert maximized_horz maximized_vert,maximized_horz fullscreen; do
        wmctrl -i -r "$window" -b "add,$how"
    done
    back_from_full_screen() {
        # A window that is gone answers no more: the checks are made again.
        gone && return 0
        grep -q FULLSCREEN "$scratch/states" && ! tail -n 1 "$scratch/states" | grep -Eq 'FULLSCREEN|MAXIMIZED'
    }
    wait_for "full screen, then normal again" back_from_full_screen
    kill "$spy_pid"
    wait "$spy_pid" 2>/dev/null
    ! grep -q MAXIMIZED "$scratch/states" || fail "never maximised: $(cat "$scratch/states")"
    geometry=$(xdotool getwindowgeometry "$window")
    grep -q 'Geometry: 723x365' <<< "$geometry" || fail "back at 723 x 365: $geometry"
    kill -0 "$app_pid" 2>/dev/null || fail "the program still runs"
}
for attempt in 1 2 3 4 5; do
    before=$failures
    check_window 2> "$scratch/check.err"
    gone || break
    # The window went away under the checks: what they found is void.
    failures=$before
    wait_for "the window shows again, managed" found || { cat "$scratch/program.log"; exit 1; }
done
grep -v 'BadWindow\|Major opcode\|Resource id\|Serial number\|X Error' "$scratch/check.err" >&2 || true

if [ "$failures" -eq 0 ]; then
    echo PASS
else
    echo "--- the program's output:"
    cat "$scratch/program.log"
    exit 1
fi
