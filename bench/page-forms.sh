#!/usr/bin/env bash
# make bench, the page forms: the standards page (--page=standard) against
# the classic page, in size on noise, a photo and a 256-colour picture, and
# in load time in Chromium, Firefox and Qt WebEngine on 400 x 400 and
# 800 x 800 noise and a 1000 x 800 photo.
#   bench/page-forms.sh BUILD_DIR   (BENCH_PAGE_ROUNDS sets the rounds, 3)
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/bench-out/page-forms"
convert="$top/$build/bin/dotmosaic-convert"
mkdir -p "$out"
"$top/$build/bench/make-picture" noise 400 400 "$out/noise-400x400.bmp"
"$top/$build/bench/make-picture" noise 800 800 "$out/noise-800x800.bmp"
"$top/$build/bench/make-picture" noise 1000 800 "$out/noise-1000x800.bmp"
"$top/$build/bench/make-picture" palette 1000 800 "$out/palette-1000x800.bmp"
"$top/$build/bench/make-photo" 1000 800 "$out/photo-1000x800.png"

echo
echo "== The page forms' size (and the converter's time and peak memory, GNU time)"
echo "| picture | classic | standard | standard vs classic | classic time, peak | standard time, peak |"
echo "|---|---|---|---|---|---|"
for picture in noise-400x400.bmp noise-800x800.bmp noise-1000x800.bmp photo-1000x800.png palette-1000x800.bmp; do
    row="| $picture"
    declare -A size figures
    for form in classic standard; do
        report=$(/usr/bin/time -f '%e s, %M KiB' "$convert" --page=$form -o "$out/${picture%.*}-$form.html" \
            "$out/$picture" 2>&1 >/dev/null)
        size[$form]=$(stat -c %s "$out/${picture%.*}-$form.html")
        figures[$form]=$report
    done
    ratio=$(python3 -c "print(f'{${size[standard]} / ${size[classic]}:.3f}x')")
    echo "$row | ${size[classic]} | ${size[standard]} | $ratio | ${figures[classic]} | ${figures[standard]} |"
done

"$top/tools/install-packages.sh" test
for picture in noise-400x400 noise-800x800 photo-1000x800; do
    echo
    echo "== The page forms' load time, $picture"
    python3 "$top/bench/page_load.py" --build "$top/$build" --out "$out" --rounds "${BENCH_PAGE_ROUNDS:-3}" \
        "$out/$picture-classic.html" "$out/$picture-standard.html" 2>/dev/null
done

echo
echo "== The dots' shape in Qt WebEngine (the window's engine), from a grab of the view"
qt="$top/$build/bench/dotmosaic_page_load_qt"
if [ -x "$qt" ]; then
    python3 - "$qt" "$convert" "$out" "$top/tests/screen" <<'PY'
import os, subprocess, sys
qt, convert, out, screen = sys.argv[1:]
sys.path.insert(0, screen)
import dotshape
w, h = 102, 62
picture = os.path.join(out, "shape.bmp")
dotshape.write_picture(picture, w, h)
for form in ("standard", "classic"):
    page = os.path.join(out, f"shape-{form}.html")
    shot = os.path.join(out, f"shape-{form}-qt.png")
    subprocess.run([convert, f"--page={form}", "-o", page, picture], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([qt, page, str(2 * w + 60), str(2 * h + 60), shot], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    shape = dotshape.measure(shot, w, h)
    if isinstance(shape, str):
        print(f"{form} page: {shape}")
    else:
        print(f"{form} page: dot {shape[0]:.3f} x {shape[1]:.3f} px, first cell's centre at "
              f"{shape[2]:.2f}, {shape[3]:.2f} dots")
PY
else
    echo "no $qt (built without the window)"
fi
