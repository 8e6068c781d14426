#!/usr/bin/env bash
# The window program's command line as a user meets it: --help and --version
# print and end with 0 without any display, no display gives one line and 1,
# a usage error 2.
#   tests/app/command-line.sh PROGRAM QT-PLATFORM-PLUGIN-FOLDER
set -uo pipefail
program=$1
platforms=$2
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# expect NAME STATUS STDOUT STDERR [ENV...] -- ARG...
expect() {
    local name=$1 status=$2 out=$3 err=$4
    shift 4
    local environment=()
    while [ "$1" != -- ]; do environment+=("$1"); shift; done
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" \
        "$program" "$@" > "$scratch/out" 2> "$scratch/err"
    local got=$?
    # Qt's own notes on a missing runtime folder are not the program's.
    grep -v '^QStandardPaths: ' "$scratch/err" > "$scratch/err.own"
    if [ "$got" != "$status" ] || [ "$(cat "$scratch/out")" != "$out" ] || [ "$(cat "$scratch/err.own")" != "$err" ]; then
        echo "FAIL $name: status $got (want $status)"
        echo "--- stdout:"; cat "$scratch/out"; echo "--- want:"; printf '%s\n' "$out"
        echo "--- stderr:"; cat "$scratch/err.own"; echo "--- want:"; printf '%s\n' "$err"
        failures=$((failures + 1))
    fi
}

help='Usage: dotmosaic [OPTION]... [FILE]
Opens the window that turns a BMP picture into an HTML page drawn with
coloured dots. With FILE, the window opens with FILE chosen, as Select Image
would choose it.

  -h, --help     show this help and exit
      --version  show the version and exit

Qt'"'"'s own options, such as -platform NAME, are understood too.

Exit status: 0 when the window has closed, 1 when no display can be opened,
2 for a usage error.'
version='dotmosaic 1.0.0
Copyright (C) 2026 Vantrell
License: MIT <https://opensource.org/licenses/MIT>
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.'
no_display='dotmosaic: cannot open the display: set DISPLAY or WAYLAND_DISPLAY, or run under xvfb-run'

expect help 0 "$help" "" -- --help
expect help_short 0 "$help" "" -- -h
expect help_before_a_file 0 "$help" "" -- sea.bmp --help
expect version 0 "$version" "" -- --version
expect no_display 1 "" "$no_display" -- sea.bmp
expect no_display_at_all 1 "" "$no_display" --
expect unreachable_display 1 "" "dotmosaic: cannot open the display :99999: set DISPLAY or WAYLAND_DISPLAY, or run under xvfb-run" \
    DISPLAY=:99999 -- sea.bmp
expect unknown_option_without_display 2 "" "dotmosaic: unknown option '--bogus'
Try 'dotmosaic --help' for more information." -- --bogus
expect qt_options_without_display 1 "" "$no_display" -- -style Fusion -reverse sea.bmp
# A Wayland display alone is tried as such; a platform named is the one told.
if [ -e "$platforms/libqwayland-generic.so" ]; then
    wayland_advice='set DISPLAY or WAYLAND_DISPLAY, or run under xvfb-run'
else
    wayland_advice="Qt's Wayland platform plugin is not installed (Debian package qt6-wayland)"
fi
expect wayland_display_alone 1 "" "dotmosaic: cannot open the Wayland display nowhere-9: $wayland_advice" \
    XDG_RUNTIME_DIR="$scratch" WAYLAND_DISPLAY=nowhere-9 -- sea.bmp
expect wayland_platform_named 1 "" "dotmosaic: cannot open the Wayland display nowhere-9: $wayland_advice" \
    XDG_RUNTIME_DIR="$scratch" QT_QPA_PLATFORM=wayland DISPLAY=:99999 WAYLAND_DISPLAY=nowhere-9 -- sea.bmp
expect unknown_platform 1 "" "dotmosaic: cannot open the display of the platform nowhere: Qt has no platform plugin of that name" \
    QT_QPA_PLATFORM=nowhere -- sea.bmp
expect unknown_option 2 "" "dotmosaic: unknown option '--fast'
Try 'dotmosaic --help' for more information." QT_QPA_PLATFORM=offscreen -- --fast sea.bmp
expect two_files 2 "" "dotmosaic: only one FILE may be given
Try 'dotmosaic --help' for more information." QT_QPA_PLATFORM=offscreen -- a.bmp b.bmp

[ "$failures" -eq 0 ] && echo PASS
exit $((failures > 0))
