"""Where the window shows in a screenshot of the whole screen: its face (the
button-face grey of Qt's style, in rows at least 600 px wide) from its first
row to its last. Prints "none" when no window shows, else "whole TOP BOTTOM"
when all of its 365 px and the title bar above them show, or "cut TOP
BOTTOM" when the screen's edge cuts it.

    window-on-screen.py SCREENSHOT
"""
import sys

from PIL import Image

FACE = (239, 239, 239)
# The window's face is 365 px high; the title bar Qt draws over it adds some
# 30 px of the same grey.
WHOLE = 390


def longest_run(pixels, points):
    best = run = 0
    for point in points:
        run = run + 1 if pixels[point] == FACE else 0
        best = max(best, run)
    return best


def main():
    shot = Image.open(sys.argv[1]).convert("RGB")
    width, height = shot.size
    pixels = shot.load()
    rows = [y for y in range(height) if longest_run(pixels, ((x, y) for x in range(width))) >= 600]
    if not rows:
        print("none")
        return
    top, bottom = rows[0], rows[-1]
    whole = bottom - top >= WHOLE and bottom < height - 1
    print(f"{'whole' if whole else 'cut'} {top} {bottom}")


if __name__ == "__main__":
    main()
