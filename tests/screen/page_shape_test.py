#!/usr/bin/env python3
"""The pages as the browsers draw them: headless Chromium and Firefox take a
screenshot of each page form of a picture of known shape, and the dots are
measured from its pixels (see dotshape.py).

    page_shape_test.py CONVERT WORK_FOLDER

The standards page (--page=standard) must draw every dot 2 x 2 px in both
browsers, its first checkerboard cell where the picture has it, and each dot
of a picture of pure red, green, blue and white blocks with its brightest
pixel at the dot's colour (within 8 levels), in both and in Chromium at a
device scale of 2 too: the face the page embeds draws each "." as a square of
its colour on the pixel grid. The classic page is measured too and its
figures printed beside, for contrast: its font is not on this system, and
each engine draws it with a serif of its own.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dotshape  # noqa: E402

WIDTH, HEIGHT = 102, 62
BLOCKS = (16, 12)
# Room for the page and the ink below its last row.
WINDOW = (2 * WIDTH + 60, 2 * HEIGHT + 60)


def chromium(page, shot, home, scale=1):
    command = ["chromium", f"--force-device-scale-factor={scale}", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", f"--user-data-dir={tempfile.mkdtemp(dir=home)}",
               f"--screenshot={shot}", f"--window-size={WINDOW[0]},{WINDOW[1]}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium's sandbox refuses root
    return command + ["file://" + page]


def chromium_at_2(page, shot, home):
    return chromium(page, shot, home, scale=2)


def firefox(page, shot, home):
    return ["firefox-esr", "--headless", "-no-remote", "-profile", tempfile.mkdtemp(dir=home), "--screenshot", shot,
            "--window-size", f"{WINDOW[0]},{WINDOW[1]}", "file://" + page]


def screenshot(make_command, page, shot, home):
    """Runs the browser until it has written the screenshot and ended."""
    if os.path.exists(shot):
        os.remove(shot)
    result = subprocess.run(make_command(page, shot, home), env=dict(os.environ, HOME=home),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    if not os.path.exists(shot):
        raise RuntimeError(f"no screenshot (exit {result.returncode}):\n{result.stdout[-2000:]}")


def convert_pages(convert, work, picture):
    """The page of each form of `picture`, by form."""
    pages = {}
    for form in ("standard", "classic"):
        pages[form] = os.path.join(work, f"{os.path.splitext(os.path.basename(picture))[0]}-{form}.html")
        subprocess.run([convert, f"--page={form}", "-o", pages[form], picture], check=True,
                       stdout=subprocess.DEVNULL)
    return pages


def main():
    convert, work = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    picture = os.path.join(work, "shape.bmp")
    dotshape.write_picture(picture, WIDTH, HEIGHT)
    pages = convert_pages(convert, work, picture)
    blocks = os.path.join(work, "blocks.bmp")
    dotshape.write_blocks(blocks, *BLOCKS)
    block_pages = convert_pages(convert, work, blocks)
    failures = []
    with tempfile.TemporaryDirectory(dir=work) as home:
        for engine, command in (("Chromium", chromium), ("Firefox", firefox)):
            for form, page in pages.items():
                shot = os.path.join(work, f"shape-{form}-{engine.lower()}.png")
                screenshot(command, page, shot, home)
                shape = dotshape.measure(shot, WIDTH, HEIGHT)
                if isinstance(shape, str):
                    print(f"{engine}, {form} page: {shape} ({shot})")
                    if form == "standard":
                        failures.append(f"{engine}: {shape}")
                    continue
                pitch_x, pitch_y, cell_x, cell_y = shape
                print(f"{engine}, {form} page: dot {pitch_x:.3f} x {pitch_y:.3f} px, first cell's centre at "
                      f"{cell_x:.2f}, {cell_y:.2f} dots ({shot})")
                if form != "standard":
                    continue
                if abs(pitch_x - 2) > 0.05 or abs(pitch_y - 2) > 0.05:
                    failures.append(f"{engine}: dots {pitch_x:.3f} x {pitch_y:.3f} px, not 2 x 2")
                # The cell's dots 1 to 10 have their centre at 5.5.
                if abs(cell_x - 5.5) > 0.25 or abs(cell_y - 5.5) > 0.25:
                    failures.append(f"{engine}: the first cell's centre at {cell_x:.2f}, {cell_y:.2f} dots, not 5.5")
        for engine, command, scale in (("Chromium", chromium, 1), ("Chromium", chromium_at_2, 2),
                                       ("Firefox", firefox, 1)):
            for form, page in block_pages.items():
                shot = os.path.join(work, f"blocks-{form}-{engine.lower()}-{scale}.png")
                screenshot(command, page, shot, home)
                wrong = dotshape.dot_colours(shot, *BLOCKS, pitch=2 * scale)
                total = BLOCKS[0] * BLOCKS[1]
                print(f"{engine} at scale {scale}, {form} page: {total - len(wrong)} of {total} dots at their "
                      f"colour ({shot})")
                if form == "standard" and wrong:
                    failures += [f"{engine} at scale {scale}: {line}" for line in wrong[:8]]
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
