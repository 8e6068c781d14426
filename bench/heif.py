#!/usr/bin/env python3
"""The HEIC and AVIF benchmark: the 4000 x 3000 photo-like picture of the
photo benchmark (make-photo), encoded as a HEIC by libheif's heif-enc
(quality 80, HEVC through x265) and as an AVIF by libavif's avifenc (AV1
through aom, quantizers 20 to 30), each made into a page 200 dots wide, in
interleaved rounds against heif-convert decoding it to PNG and
vipsthumbnail -s 200 making a 200-pixel thumbnail of it. Medians of wall and
CPU time, and peak memory (GNU time's maximum resident set).

Goals: the converter's median wall time at most heif-convert's and at most
vipsthumbnail's; its peak memory at most the decoded frame at its own depth
(RGB, 3 bytes a pixel at 8 bits) plus 32 MiB."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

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
    inputs = {"HEIC": base + ".heic", "AVIF": base + ".avif"}
    makers = {"HEIC": ["heif-enc", "-q", "80", png, "-o", inputs["HEIC"]],
              "AVIF": ["avifenc", "-j", "all", "--min", "20", "--max", "30", png, inputs["AVIF"]]}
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
    for leftover in (page, decoded, thumbnail):
        if os.path.exists(leftover):
            os.remove(leftover)


if __name__ == "__main__":
    main()
