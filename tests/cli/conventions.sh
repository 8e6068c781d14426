#!/usr/bin/env bash
# The converter's --version and the end of its --help, as printed.
#   tests/cli/conventions.sh PROGRAM BUG_ADDRESS HOME_PAGE
# (either address empty where the build has none)
set -uo pipefail
program=$1 bugs=$2 home=$3
failures=0

version=$("$program" --version)
want='dotmosaic-convert 1.0.0
Copyright (C) 2026 Vantrell
License: MIT <https://opensource.org/licenses/MIT>
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law.'
if [ "$version" != "$want" ]; then
    printf 'FAIL --version:\n%s\n--- want:\n%s\n' "$version" "$want"
    failures=$((failures + 1))
fi

want='Exit status: 0 when every picture was converted, 1 when any failed,
2 for a usage error.'
if [ -n "$bugs" ] || [ -n "$home" ]; then
    want+=$'\n'
    [ -z "$bugs" ] || want+=$'\n'"Report bugs to: $bugs"
    [ -z "$home" ] || want+=$'\n'"Dotmosaic home page: <$home>"
fi
lines=$(wc -l <<<"$want")
tail=$("$program" --help | tail -n "$lines")
if [ "$tail" != "$want" ]; then
    printf 'FAIL --help ends:\n%s\n--- want:\n%s\n' "$tail" "$want"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo PASS
exit $((failures > 0))
