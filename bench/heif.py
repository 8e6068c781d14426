#!/usr/bin/env python3
"""The HEIC and AVIF benchmark: the 4000 x 3000 photo-like picture of the
photo benchmark (make-photo), encoded as a HEIC by libheif's heif-enc
(quality 80, HEVC through x265) and as an AVIF by libavif's avifenc (AV1
through aom, quantizers 20 to 30; 4:4:4, avifenc's own choice for a PNG, and
again at 4:2:0), each made into a page 200 dots wide, in
interleaved rounds against heif-convert decoding it to PNG and
vipsthumbnail -s 200 making a 200-pixel thumbnail of it. Medians of wall and
CPU time, and peak memory (GNU time's maximum resident set).

Goals: the converter's median wall time at most heif-convert's and at most
vipsthumbnail's; its peak memory at most the decoded frame at its own depth
(RGB, 3 bytes a pixel at 8 bits) plus 32 MiB.

Then three small AVIFs whose canvas declares far more than their data holds,
built here around one flat 64 x 64 AV1 picture (avifenc -l): a 2 x 2 grid
whose fields lie in two extents, the canvas size (32752 x 32752) in the
second; a 20000 x 20000 overlay holding the one picture; a 157 x 157 grid
placing it in every cell. Each must be refused within 5 s and 100 MiB.

Measured on an 8-core machine shared with other work (GNU time, medians of
7 interleaved rounds; the canvases under ulimit -v 3000000, -j 1 --fit
200x200):
                            before (0009d62)            after
  HEIC 4000 x 3000 --width 200  1.93 s  128 MiB          1.58 s   71 MiB
  AVIF 4000 x 3000 --width 200  0.51 s  167 MiB          0.41 s   50 MiB
  (the same AVIF at 4:2:0       0.46 s  103 MiB          0.37 s   32 MiB)
  grid, size in 2nd extent      1.9 s   2.0 GiB          0.01 s  8.2 MiB
                                (then "Wrong tile image pixel depth")
  overlay 20000 x 20000         3.9 s   2.2 GiB, a page  0.01 s  8.0 MiB
  grid of one tile, 157 x 157   3.1 s   317 MiB          0.01 s  8.6 MiB
                                (then libheif's "Too many derived-image
                                decode operations")
The rows of a HEIC (and of any AVIF but the one below) are read from
libheif's own planes of RGB (it makes them from every coded picture, whatever
it is asked for), and libheif reads the file where it needs it, so neither an
interleaved copy of the frame nor the file is held. An opaque 8-bit AV1
picture shown as stored is decoded by dav1d directly and its rows made from
dav1d's picture as they are read, with libheif's arithmetic. What remains on
the HEIC is libheif 1.15's and libde265's: libde265 peaks at 57 MB (two
pictures' worth of planes and their metadata, by heaptrack) beside libheif's
copy of the coded data, so the 66 MiB goal is missed there by 5 MiB."""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zlib

WIDTH, HEIGHT, PAGE_WIDTH = 4000, 3000, 200
MIB = 1 << 20
FRAME = WIDTH * HEIGHT * 3


def run(command):
    """Wall time, CPU time (user + system) and peak memory (KiB) of one run."""
    report = "/tmp/dotmosaic-heif-rss.%d" % os.getpid()
    start = time.perf_counter()
    with open(report + ".err", "w") as errors:
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                                   stdout=subprocess.DEVNULL, stderr=errors)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        with open(report + ".err") as f:
            sys.stderr.write(f.read()[-2000:])
        sys.exit("failed: " + " ".join(command))
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak


def box(kind, content):
    return struct.pack(">I", 8 + len(content)) + kind + content


def full_box(kind, version, content):
    return box(kind, bytes([version, 0, 0, 0]) + content)


def flat_png(path, side):
    """A flat side x side RGB picture, R 0x30, G 0x60, B 0x90."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + b"\x30\x60\x90" * side) * side
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def derived_avif(kind, width, height, fields, split, placements, side, config, tile):
    """An AVIF whose primary item 1 is a grid or overlay of width x height,
    its fields in the item data box (two extents when split is not 0),
    placing item 2, the AV1 picture, `placements` times."""
    def meta(tile_at):
        entry = lambda item, item_kind: full_box(b"infe", 2, struct.pack(">HH", item, 0) + item_kind + b"\0")
        references = struct.pack(">HH", 1, placements) + struct.pack(">H", 2) * placements
        properties = box(b"ipco", full_box(b"ispe", 0, struct.pack(">II", width, height)) +
                         full_box(b"ispe", 0, struct.pack(">II", side, side)) + config)
        associations = struct.pack(">IHBBHBBB", 2, 1, 1, 0x01, 2, 2, 0x02, 0x83)
        extents = [(0, len(fields))] if split == 0 else [(0, split), (split, len(fields) - split)]
        locations = b"\x44\x00" + struct.pack(">HHHHH", 2, 1, 1, 0, len(extents))
        for offset, length in extents:
            locations += struct.pack(">II", offset, length)
        locations += struct.pack(">HHHHII", 2, 0, 0, 1, tile_at, len(tile))
        return full_box(b"meta", 0, full_box(b"hdlr", 0, b"\0" * 4 + b"pict" + b"\0" * 13) +
                        full_box(b"pitm", 0, struct.pack(">H", 1)) + full_box(b"iloc", 1, locations) +
                        full_box(b"iinf", 0, struct.pack(">H", 2) + entry(1, kind) + entry(2, b"av01")) +
                        full_box(b"iref", 0, box(b"dimg", references)) +
                        box(b"iprp", properties + full_box(b"ipma", 0, associations)) + box(b"idat", fields))
    file_type = box(b"ftyp", b"avif" + b"\0" * 4 + b"avifmif1miaf")
    tile_at = len(file_type) + len(meta(0)) + 8
    return file_type + meta(tile_at) + box(b"mdat", tile)


def hostile(convert, out):
    """The three canvases that declare far more than their data holds."""
    png = os.path.join(out, "flat-64.png")
    avif = os.path.join(out, "flat-64.avif")
    flat_png(png, 64)
    subprocess.run(["avifenc", "-l", png, avif], check=True, stdout=subprocess.DEVNULL)
    data = open(avif, "rb").read()
    def whole(kind):
        at = data.index(kind) - 4
        return data[at:at + struct.unpack(">I", data[at:at + 4])[0]]
    config, tile = whole(b"av1C"), whole(b"mdat")[8:]
    grid = lambda rows, columns, w, h: bytes([0, 0, rows - 1, columns - 1]) + struct.pack(">HH", w, h)
    overlay = b"\0\0" + struct.pack(">HHHHHHI", 0, 0, 0, 0xFFFF, 20000, 20000, 0)
    cases = {
        "grid, canvas size in the second extent": derived_avif(b"grid", 128, 128, grid(2, 2, 32752, 32752), 4, 4,
                                                             64, config, tile),
        "overlay 20000 x 20000 of one picture": derived_avif(b"iovl", 20000, 20000, overlay, 0, 1, 64, config, tile),
        "grid of 157 x 157 placing one tile": derived_avif(b"grid", 157 * 64, 157 * 64,
                                                         grid(157, 157, 157 * 64, 157 * 64), 0, 157 * 157, 64,
                                                         config, tile),
    }
    print("Canvases declaring far more than their data (goal: refused within 5 s and 100 MiB):")
    report = "/tmp/dotmosaic-heif-hostile.%d" % os.getpid()
    for name, content in cases.items():
        path = os.path.join(out, "hostile.avif")
        with open(path, "wb") as f:
            f.write(content)
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, convert, "-j", "1", "--fit",
                                 "200x200", "-o", os.path.join(out, "hostile.html"), path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - start
        with open(report) as f:
            peak = int(f.read().split()[-1])
        message = result.stderr.strip().splitlines()[-1] if result.stderr.strip() else "(no message)"
        met = result.returncode == 1 and wall <= 5 and peak <= 100 * 1024
        print("  %s (%d bytes): %.2f s, %.1f MiB peak, %s\n    %s" %
              (name, len(content), wall, peak / 1024, "met" if met else "MISSED", message))
        os.remove(path)
    for leftover in (png, avif, report):
        if os.path.exists(leftover):
            os.remove(leftover)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    convert = os.path.join(args.build, "bin", "dotmosaic-convert")
    make_photo = os.path.join(args.build, "bench", "make-photo")
    base = os.path.join(args.out, "photo-%dx%d" % (WIDTH, HEIGHT))
    png = base + ".png"
    if not os.path.exists(png):
        subprocess.run([make_photo, str(WIDTH), str(HEIGHT), png], check=True)
    inputs = {"HEIC": base + ".heic", "AVIF": base + ".avif", "AVIF 4:2:0": base + "-420.avif"}
    makers = {"HEIC": ["heif-enc", "-q", "80", png, "-o", inputs["HEIC"]],
              "AVIF": ["avifenc", "-j", "all", "--min", "20", "--max", "30", png, inputs["AVIF"]],
              "AVIF 4:2:0": ["avifenc", "-j", "all", "--min", "20", "--max", "30", "-y", "420", png,
                             inputs["AVIF 4:2:0"]]}
    for kind, path in inputs.items():
        if not os.path.exists(path):
            subprocess.run(makers[kind], check=True, stdout=subprocess.DEVNULL)
    page = os.path.join(args.out, "heif-page.html")
    decoded = os.path.join(args.out, "heif-decoded.png")
    thumbnail = os.path.join(args.out, "heif-thumbnail.png")
    vips = shutil.which("vipsthumbnail")
    for kind, path in inputs.items():
        commands = {
            "dotmosaic-convert --width %d" % PAGE_WIDTH: [convert, "--width", str(PAGE_WIDTH), "-o", page, path],
            "heif-convert (to PNG)": ["heif-convert", "--quiet", path, decoded],
        }
        if vips:
            commands["vipsthumbnail -s %d" % PAGE_WIDTH] = [vips, "-s", str(PAGE_WIDTH), path, "-o", thumbnail]
        results = {name: [] for name in commands}
        for _ in range(args.rounds):
            for name, command in commands.items():
                results[name].append(run(command))
        print("%s, %d x %d, %.1f MB (%d rounds, medians):" % (kind, WIDTH, HEIGHT, os.path.getsize(path) / 1e6,
                                                            args.rounds))
        rows = []
        medians = {}
        for name, runs in results.items():
            wall = statistics.median(r[0] for r in runs)
            cpu = statistics.median(r[1] for r in runs)
            peak = max(r[2] for r in runs)
            medians[name] = wall
            rows.append((name, "%.2f s" % wall, "%.2f s CPU" % cpu, "%.1f MiB peak" % (peak / 1024)))
        widths = [max(len(r[i]) for r in rows) for i in range(4)]
        for r in rows:
            print("  " + "  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())
        ours = medians["dotmosaic-convert --width %d" % PAGE_WIDTH]
        for name, wall in medians.items():
            if not name.startswith("dotmosaic"):
                print("  goal: at most %s's wall time: %.2f times it, %s" %
                      (name.split(" ")[0], ours / wall, "met" if ours <= wall else "MISSED"))
        peak = max(r[2] for r in results["dotmosaic-convert --width %d" % PAGE_WIDTH]) * 1024
        allowed = FRAME + 32 * MIB
        print("  goal: peak memory at most the RGB frame plus 32 MiB (%.1f MiB): %.1f MiB, %s" %
              (allowed / MIB, peak / MIB, "met" if peak <= allowed else "MISSED"))
    hostile(convert, args.out)
    for leftover in (page, decoded, thumbnail):
        if os.path.exists(leftover):
            os.remove(leftover)


if __name__ == "__main__":
    main()
