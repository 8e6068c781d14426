#!/usr/bin/env python3
"""Runs Dotmosaic, the I/O limit and the peers on the same pictures, in
interleaved rounds (A B C A B C ...), and prints medians and ratios.

The limit for replacing a page is the I/O alone, timed as one command: remove
the old copy of the page and write the picture and the page into a new file
(rm old; cat pic.bmp page.html > new). A first page (nothing to remove) is
measured against the cat alone. Peers get a PNG of the same pixels (they do
not read BMP the same way) and are asked for one character a pixel."""

import argparse
import hashlib
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zlib

PICTURES = [  # name, kind, width, height
    ("noise-3000x2000", "noise", 3000, 2000),
    ("flat-3000x2000", "flat", 3000, 2000),
    ("noise-6000x4000", "noise", 6000, 4000),
    ("bomb-20000x20000", "bomb", 20000, 20000),
]

# The batch converter's peak memory may be at most this plus the picture's size.
MEMORY_ALLOWANCE_KIB = 32 * 1024


def bmp_to_png(bmp, png):
    """A PNG of a 24-bit bottom-up BMP's pixels (stdlib only)."""
    with open(bmp, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3
    raw = bytearray()
    for y in range(height):
        row = data[offset + (height - 1 - y) * stride: offset + (height - 1 - y) * stride + width * 3]
        rgb = bytearray(len(row))
        rgb[0::3] = row[2::3]
        rgb[1::3] = row[1::3]
        rgb[2::3] = row[0::3]
        raw += b"\0" + rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw), 1)) + chunk(b"IEND", b""))


def run(command, stdout_path=None, memory_file="/tmp/dotmosaic-bench-rss"):
    """Wall time, peak memory (KiB) and exit status of one run. GNU time
    reports the peak: a child of this (large) Python process would inherit its
    high-water mark."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    code = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", memory_file] + command,
                           stdout=out, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if stdout_path:
        out.close()
    try:
        with open(memory_file) as f:
            peak = int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        peak = 0
    return wall, peak, code


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    convert = os.path.join(args.build, "bin", "dotmosaic-convert")
    make_picture = os.path.join(args.build, "bench", "make-picture")
    peers = {name: shutil.which(name) for name in ("jp2a", "img2txt")}

    rows = []
    goals = []
    for name, kind, width, height in PICTURES:
        bmp = os.path.join(args.out, name + ".bmp")
        png = os.path.join(args.out, name + ".png")
        page = os.path.join(args.out, name + ".html")
        if not os.path.exists(bmp):
            subprocess.run([make_picture, kind, str(width), str(height), bmp], check=True)
        subprocess.run([convert, "-o", page, bmp], check=True, stdout=subprocess.DEVNULL)
        page_size = os.path.getsize(page)
        first_page = os.path.join(args.out, name + ".first.html")
        old = os.path.join(args.out, name + ".old")
        new = os.path.join(args.out, name + ".new")
        first_new = os.path.join(args.out, name + ".first-new")

        def remove(*paths):
            for path in paths:
                if os.path.exists(path):
                    os.remove(path)

        def age_limit_output():
            # The old copy the limit removes is its own output of the round
            # before, as old as the page the converter replaces (a file just
            # copied would still be in memory only, and cheaper to remove).
            if os.path.exists(new):
                os.replace(new, old)
            elif not os.path.exists(old):
                shutil.copyfile(page, old)

        # label: (command, output, stdout path, untimed set-up before each run)
        commands = {
            "limit: rm old; cat pic page > new": (
                ["sh", "-c", 'rm "$1"; cat "$2" "$3" > "$4"', "sh", old, bmp, page, new], new, None,
                age_limit_output),
            "dotmosaic-convert": ([convert, "-o", page, bmp], page, None, None),
            "first page: cat pic page > new": (
                ["sh", "-c", 'cat "$1" "$2" > "$3"', "sh", bmp, page, first_new], first_new, None,
                lambda: remove(first_new)),
            "dotmosaic-convert, first page": ([convert, "-o", first_page, bmp], first_page, None,
                                              lambda: remove(first_page)),
        }
        # The peers resample a 400-megapixel picture for minutes: not the bomb.
        if peers["jp2a"] and kind != "bomb":
            if not os.path.exists(png):
                bmp_to_png(bmp, png)
            out = os.path.join(args.out, name + ".jp2a.html")
            commands["jp2a"] = ([peers["jp2a"], "--html", "--colors", "--size=%dx%d" % (width, height),
                                 "--output=" + out, png], out, None, None)
        if peers["img2txt"] and kind != "bomb":
            if not os.path.exists(png):
                bmp_to_png(bmp, png)
            out = os.path.join(args.out, name + ".img2txt.html")
            commands["img2txt"] = ([peers["img2txt"], "-W", str(width), "-H", str(height), "-f", "html", png],
                                   out, out, None)

        # Slow peers get fewer rounds on the big picture.
        results = {label: [] for label in commands}
        failed = {}
        digests = set()
        for round_ in range(args.rounds):
            for label, (command, output, stdout_path, setup) in commands.items():
                if label in failed or (label in ("jp2a", "img2txt") and round_ >= max(1, args.rounds // 2)):
                    continue
                if setup:
                    setup()
                # Every run starts with the earlier runs' pages written back:
                # the kernel slows down a writer while much is still dirty, and
                # the converter keeps the old page until its new one is whole,
                # where the limit removes it first.
                os.sync()
                wall, peak, code = run(command, stdout_path)
                if code != 0:
                    failed[label] = code
                    continue
                results[label].append((wall, peak))
                if label == "dotmosaic-convert":
                    digests.add(digest(page))

        medians = {label: statistics.median(w for w, _ in results[label]) for label in results if results[label]}
        limit = medians["limit: rm old; cat pic page > new"]
        first_limit = medians["first page: cat pic page > new"]
        megapixels = width * height / 1e6
        allowed = MEMORY_ALLOWANCE_KIB + os.path.getsize(bmp) / 1024
        for label, (command, output, _, _) in commands.items():
            if label in failed:
                rows.append((label, name, "-", "failed (exit %d)" % failed[label], "-", "-", "-"))
                continue
            median = medians[label]
            size = os.path.getsize(output) if os.path.exists(output) else 0
            peak = max(p for _, p in results[label])
            reference = first_limit if "first page" in label else limit
            memory = "%.1f MiB" % (peak / 1024)
            if label.startswith("dotmosaic-convert"):
                memory += " (%s %.0f)" % ("<=" if peak <= allowed else "OVER", allowed / 1024)
            rows.append((label, name, "%d" % size, "%.3f s" % median, "%.1f" % (megapixels / median), memory,
                         "%.2fx" % (median / reference)))
        goals.append((name, medians["dotmosaic-convert"] / limit,
                      medians["dotmosaic-convert, first page"] / first_limit))
        if len(digests) > 1:
            print("dotmosaic-convert gave different bytes on the same picture:", name, file=sys.stderr)
            sys.exit(1)
        print("%s: page %d bytes, identical in every round (sha256 %s...)" % (name, page_size, digests.pop()[:16]))

    header = ("command", "input", "output bytes", "median wall", "MP/s", "peak memory (goal MiB)",
              "vs limit")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print()
    for r in [header] + rows:
        print("  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)))
    print()
    print("vs limit: replacing rows against 'rm old; cat pic page > new', first-page rows against the cat alone.")
    for name, replace, first in goals:
        print("%s: replacing a page %.2fx the limit, a first page %.2fx its cat" % (name, replace, first))


if __name__ == "__main__":
    main()
