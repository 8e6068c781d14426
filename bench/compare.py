#!/usr/bin/env python3
"""Runs Dotmosaic, the I/O limit and the peers on the same pictures, in
interleaved rounds (A B C A B C ...), and prints medians and ratios.

The limit is the I/O alone: cat reading the picture, then cat writing a file
of the page's size. Peers get a PNG of the same pixels (they do not read BMP
the same way) and are asked for one character a pixel."""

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
]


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
    for name, kind, width, height in PICTURES:
        bmp = os.path.join(args.out, name + ".bmp")
        png = os.path.join(args.out, name + ".png")
        page = os.path.join(args.out, name + ".html")
        if not os.path.exists(bmp):
            subprocess.run([make_picture, kind, str(width), str(height), bmp], check=True)
        subprocess.run([convert, "-o", page, bmp], check=True, stdout=subprocess.DEVNULL)
        page_size = os.path.getsize(page)
        filler = os.path.join(args.out, name + ".pagesize")
        if not os.path.exists(filler) or os.path.getsize(filler) != page_size:
            with open(filler, "wb") as f:
                f.truncate(page_size)
                f.seek(0)
                block = b"x" * (1 << 20)
                for _ in range(page_size // len(block)):
                    f.write(block)
                f.write(b"x" * (page_size % len(block)))
        limit_out = os.path.join(args.out, name + ".limit")

        commands = {
            "limit (cat)": (["sh", "-c", 'cat "$1" > /dev/null && cat "$2" > "$3"', "sh", bmp, filler, limit_out],
                            limit_out, None),
            "dotmosaic-convert": ([convert, "-o", page, bmp], page, None),
        }
        if peers["jp2a"]:
            if not os.path.exists(png):
                bmp_to_png(bmp, png)
            out = os.path.join(args.out, name + ".jp2a.html")
            commands["jp2a"] = ([peers["jp2a"], "--html", "--colors", "--size=%dx%d" % (width, height),
                                 "--output=" + out, png], out, None)
        if peers["img2txt"]:
            if not os.path.exists(png):
                bmp_to_png(bmp, png)
            out = os.path.join(args.out, name + ".img2txt.html")
            commands["img2txt"] = ([peers["img2txt"], "-W", str(width), "-H", str(height), "-f", "html", png],
                                   out, out)

        # Slow peers get fewer rounds on the big picture.
        results = {label: [] for label in commands}
        failed = {}
        digests = set()
        for round_ in range(args.rounds):
            for label, (command, output, stdout_path) in commands.items():
                if label in failed or (label in ("jp2a", "img2txt") and round_ >= max(1, args.rounds // 2)):
                    continue
                wall, peak, code = run(command, stdout_path)
                if code != 0:
                    failed[label] = code
                    continue
                results[label].append((wall, peak))
                if label == "dotmosaic-convert":
                    digests.add(digest(page))

        limit = statistics.median(w for w, _ in results["limit (cat)"])
        megapixels = width * height / 1e6
        for label, (command, output, _) in commands.items():
            if label in failed:
                rows.append((label, name, "-", "failed (exit %d)" % failed[label], "-", "-", "-"))
                continue
            walls = [w for w, _ in results[label]]
            median = statistics.median(walls)
            size = os.path.getsize(output) if os.path.exists(output) else 0
            peak = max(p for _, p in results[label])
            rows.append((label, name, "%d" % size, "%.3f s" % median, "%.1f" % (megapixels / median),
                         "%.1f MiB" % (peak / 1024), "%.2fx" % (median / limit)))
        if len(digests) > 1:
            print("dotmosaic-convert gave different bytes on the same picture:", name, file=sys.stderr)
            sys.exit(1)
        print("%s: page %d bytes, identical in every round (sha256 %s...)" % (name, page_size, digests.pop()[:16]))

    header = ("command", "input", "output bytes", "median wall", "MP/s", "peak memory", "vs limit")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print()
    for r in [header] + rows:
        print("  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)))


if __name__ == "__main__":
    main()
