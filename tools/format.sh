#!/usr/bin/env bash
# Keeps the C++ sources in the layout .clang-format describes.
#   tools/format.sh          rewrites every file that strays from it
#   tools/format.sh --check  lists each file that strays, with how many of its
#                            lines would change, and fails if there is any
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}

# The sources under version control, new ones included; outside a git checkout,
# every source outside the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . \( -path './build*' -o -path ./.git \) -prune -o \
        -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi

if [ "${1:-}" != --check ]; then
    for file in "${files[@]}"; do
        [ -f "$file" ] && "$clang_format" -i --style=file "$file"
    done
    exit 0
fi

strays=0
lines=0
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    changed=$("$clang_format" --style=file "$file" | diff "$file" - | grep -c '^[<>]' || true)
    if [ "$changed" -gt 0 ]; then
        echo "$file: $changed lines differ from .clang-format"
        strays=$((strays + 1))
        lines=$((lines + changed))
    fi
done
if [ "$strays" -gt 0 ]; then
    echo "format-check: $strays files ($lines lines) stray from .clang-format; 'make format' rewrites them" >&2
    exit 1
fi
echo "format-check: ${#files[@]} files follow .clang-format"
