#!/usr/bin/env python3
"""What a run of the converter costs before any picture is big enough to
matter: its start-up (--version), and whole runs on 16 x 16 pictures (BMP,
PNG, JPEG, WebP), each against djpeg decoding a 16 x 16 JPEG to /dev/null,
in pairs (converter, djpeg, converter, djpeg, ...) so that a drift of the
machine's speed moves both. Each pair's ratio is taken; the table gives the
median wall time of each command and the median of the ratios. Goal: a run
on a 16 x 16 picture at most 1.5 times djpeg's. Then which libraries such a
run maps (LD_DEBUG=files): none of HEIF's or TIFF's, nor Little CMS for a
picture without a profile."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

GOAL = 1.5


def wall(command):
    start = time.monotonic()
    pid = os.posix_spawn(command[0], command, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(command))
    return elapsed


def paired(a, b, runs):
    wall(a)  # warm-up, not counted
    wall(b)
    times_a, times_b, ratios = [], [], []
    for _ in range(runs):
        ta = wall(a)
        tb = wall(b)
        times_a.append(ta)
        times_b.append(tb)
        ratios.append(ta / tb)
    return statistics.median(times_a), statistics.median(times_b), statistics.median(ratios)


def mapped(command):
    report = subprocess.run(command, env=dict(os.environ, LD_DEBUG="files"), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True).stderr
    names = []
    for line in report.splitlines():
        if "file=" in line:
            name = line.split("file=", 1)[1].split()[0]
            if name not in names:
                names.append(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=60)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    convert = os.path.join(args.build, "bin", "dotmosaic-convert")
    djpeg = shutil.which("djpeg")
    if not djpeg:
        sys.exit("djpeg is missing (libjpeg-turbo-progs)")
    tiny = {kind: os.path.join(args.out, "tiny." + kind) for kind in ("bmp", "png", "jpg", "webp")}
    subprocess.run([os.path.join(args.build, "bench", "make-picture"), "noise", "16", "16", tiny["bmp"]],
                   check=True)
    for kind in ("png", "jpg"):
        subprocess.run([os.path.join(args.build, "bench", "make-photo"), "16", "16", tiny[kind]], check=True)
    vips = shutil.which("vips")
    if vips:
        subprocess.run([vips, "copy", tiny["png"], tiny["webp"] + "[lossless]"], check=True)
    else:
        del tiny["webp"]
    page = os.path.join(args.out, "tiny.html")
    yardstick = [djpeg, "-outfile", os.devnull, tiny["jpg"]]

    rows = [("--version",) + paired([convert, "--version"], yardstick, args.runs)]
    for kind, picture in tiny.items():
        rows.append(("16 x 16 " + kind.upper(),) + paired([convert, "-o", page, picture], yardstick, args.runs))
    print("%-18s %12s %12s %14s" % ("converter on", "median wall", "djpeg's", "ratio (median)"))
    for label, a, b, ratio in rows:
        goal = "" if label == "--version" else ("  goal <= %.1fx: %s" % (GOAL, "met" if ratio <= GOAL else "MISSED"))
        print("%-18s %9.2f ms %9.2f ms %13.2fx%s" % (label, a * 1e3, b * 1e3, ratio, goal))

    print()
    unwanted = ("libheif", "libx265", "libaom", "libdav1d", "libde265", "libtiff", "liblcms2", "dotmosaic-heif",
                "dotmosaic-tiff")
    for kind, picture in tiny.items():
        names = mapped([convert, "-o", page, picture])
        found = [n for n in names if any(u in n for u in unwanted)]
        print("16 x 16 %-4s maps %2d libraries; of HEIF, TIFF and Little CMS: %s" %
              (kind.upper(), len(names), ", ".join(found) if found else "none"))


if __name__ == "__main__":
    main()
