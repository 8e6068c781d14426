#!/usr/bin/env python3
"""The batch benchmark: 24 photo-like 4000 x 3000 JPEGs (make-photo with
seeds 1 to 24: quality 90, 4:2:0 chroma, each different) made into pages 200
dots wide by one run of the converter, in interleaved rounds against djpeg
decoding them one after another ("the old limit": a converter that decodes
every pixel of one picture at a time cannot beat it), djpeg run on all
processors at once (xargs -P), the same at djpeg's scale of 1/8 (the decode
the converter does), and vipsthumbnail shrinking them to 200 wide.
Every command starts after a sync. Prints medians, peak memory, page faults
and system time, and the ratios against their goals: the converter at most
0.35 times the serial djpeg's wall time, below xargs -P 2 djpeg's and below
xargs -P N djpeg -scale 1/8's; with --jobs, at its default jobs at most 1.15
times the CPU time of -j 1 (jobs cost what one picture costs), and peak
memory at -j 2 at most twice that at -j 1.

The converter writes each page next to its picture; the pages are removed
(untimed) before each of its runs, so every run writes new pages. Replacing
them would do as well: the pages are small (about 0.8 MB each) next to the
pictures (about 3 MB each). Its pages are hashed after every run: different
bytes from one run, or one -j, to another fail the benchmark."""

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys

from photos import has_option, print_table, run_counted

COUNT, WIDTH, HEIGHT, PAGE_WIDTH = 24, 4000, 3000, 200
MIB = 1 << 20
# Wall time goals: the converter (at its default jobs) against serial djpeg
# and against djpeg on two processors.
SERIAL_GOAL = 0.35
PARALLEL_GOAL = 1.0
# Peak memory at -j 2 against -j 1.
MEMORY_GOAL = 2.0
# CPU time (user + system, of the whole process) at the default jobs against -j 1.
JOBS_CPU_GOAL = 1.15

CONVERT = "dotmosaic-convert --width %d" % PAGE_WIDTH


def make_pictures(make_photo, folder):
    """The batch's pictures, made once and kept: written under a temporary
    name and renamed, so that a run cut short leaves no partial picture."""
    os.makedirs(folder, exist_ok=True)
    pictures = []
    for seed in range(1, COUNT + 1):
        path = os.path.join(folder, "batch-%dx%d-%02d.jpg" % (WIDTH, HEIGHT, seed))
        if not os.path.exists(path):
            partial = path + ".part.jpg"
            subprocess.run([make_photo, str(WIDTH), str(HEIGHT), partial, str(seed)], check=True)
            os.rename(partial, path)
        pictures.append(path)
    return pictures


def page_of(picture):
    """The converter's page for a picture: its name up to the first "." plus ".html"."""
    folder, name = os.path.split(picture)
    return os.path.join(folder, name.split(".", 1)[0] + ".html")


def digest(paths):
    h = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    convert = os.path.join(args.build, "bin", "dotmosaic-convert")
    make_photo = os.path.join(args.build, "bench", "make-photo")
    djpeg = shutil.which("djpeg")
    vipsthumbnail = shutil.which("vipsthumbnail")
    cpus = len(os.sched_getaffinity(0))
    if djpeg is None:
        print("djpeg is missing (tools/install-packages.sh bench installs it)", file=sys.stderr)
        sys.exit(1)

    pictures = make_pictures(make_photo, os.path.join(args.out, "batch"))
    pages = [page_of(picture) for picture in pictures]
    vips_folder = os.path.join(args.out, "batch-vips")
    os.makedirs(vips_folder, exist_ok=True)
    jobs = has_option(convert, "--jobs")

    # label -> command; the converter's labels are those starting with CONVERT.
    commands = {CONVERT: [convert, "--width", str(PAGE_WIDTH)] + pictures}
    if jobs:
        for n in (1, 2):
            commands["%s -j %d" % (CONVERT, n)] = [convert, "--width", str(PAGE_WIDTH), "-j", str(n)] + pictures
    serial = "djpeg, one file after another"
    parallel = "xargs -P %d djpeg" % cpus
    commands[serial] = ["bash", "-c", 'for f; do "$0" -outfile /dev/null "$f" || exit; done', djpeg] + pictures
    commands[parallel] = ["bash", "-c", 'printf "%s\\0" "$@" | xargs -0 -n1 -P ' + str(cpus)
                          + ' "$0" -outfile /dev/null', djpeg] + pictures
    scaled = "xargs -P %d djpeg -scale 1/8" % cpus
    commands[scaled] = ["bash", "-c", 'printf "%s\\0" "$@" | xargs -0 -n1 -P ' + str(cpus)
                        + ' "$0" -scale 1/8 -outfile /dev/null', djpeg] + pictures
    thumbnails = "vipsthumbnail -s %d" % PAGE_WIDTH
    if vipsthumbnail:
        commands[thumbnails] = [vipsthumbnail, "-s", str(PAGE_WIDTH), "-o",
                                os.path.join(vips_folder, "%s.jpg")] + pictures

    results = {label: [] for label in commands}
    page_digest = None
    for _ in range(args.rounds):
        for label, command in commands.items():
            converts = label.startswith(CONVERT)
            if converts:
                for page in pages:
                    if os.path.exists(page):
                        os.remove(page)
            os.sync()
            wall, cpu, peak, faults, system, code = run_counted(command)
            if code != 0:
                print("%s failed (exit %d)" % (label, code), file=sys.stderr)
                sys.exit(1)
            results[label].append((wall, cpu, peak, faults, system))
            if converts:
                got = digest(pages)
                if page_digest is not None and got != page_digest:
                    print("%s wrote pages of other bytes than the run before" % label, file=sys.stderr)
                    sys.exit(1)
                page_digest = got

    medians = {label: (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
                       max(r[2] for r in runs), statistics.median(r[3] for r in runs),
                       statistics.median(r[4] for r in runs)) for label, runs in results.items()}
    rows = []
    for label, (wall, cpu, peak, faults, system) in medians.items():
        whole = label.startswith(CONVERT) or label == thumbnails
        # GNU time's faults are of the command and its children, its peak
        # the largest single process's.
        rows.append((label, "%.3f s" % wall, "%.3f s" % cpu, "%.3f s" % system, "%.0f" % faults,
                     "%.0f ms" % (1000 * wall / COUNT), "%.1f MiB" % (peak / 1024),
                     "whole process" if whole else "largest single process"))
    print("%d pictures of %d x %d (%.1f MiB in all), %d rounds, %d processors"
          % (COUNT, WIDTH, HEIGHT, sum(os.path.getsize(p) for p in pictures) / MIB, args.rounds, cpus))
    print_table(("command", "median wall", "median CPU", "median system", "page faults", "wall per picture",
                 "peak memory", "peak of"), rows)
    print()

    def ratio(name, against, goal=None, below=False):
        wall, cpu = medians[CONVERT][0] / medians[against][0], medians[CONVERT][1] / medians[against][1]
        line = "%s: %.2fx the wall time, %.2fx the CPU time" % (name, wall, cpu)
        if goal is not None:
            met = wall < goal if below else wall <= goal
            line += " (goal %s %.2fx wall): %s" % ("below" if below else "at most", goal, "met" if met else "MISSED")
        print(line)

    ratio("converter / serial djpeg", serial, SERIAL_GOAL)
    ratio("converter / %s" % parallel, parallel, PARALLEL_GOAL, below=True)
    if cpus != 2:
        print("  (the goal is set against xargs -P 2, on two processors; this machine has %d)" % cpus)
    ratio("converter / %s" % scaled, scaled, PARALLEL_GOAL, below=True)
    if vipsthumbnail:
        ratio("converter / vipsthumbnail", thumbnails)
    else:
        print("note: vipsthumbnail is missing (libvips-tools), its row is left out")
    if jobs:
        one, two = medians["%s -j 1" % CONVERT], medians["%s -j 2" % CONVERT]
        cpu = medians[CONVERT][1] / one[1]
        print("-j default / -j 1: %.2fx the wall time, %.2fx the CPU time (goal at most %.2fx CPU): %s"
              % (medians[CONVERT][0] / one[0], cpu, JOBS_CPU_GOAL, "met" if cpu <= JOBS_CPU_GOAL else "MISSED"))
        print("  page faults %.0f / %.0f, system time %.3f s / %.3f s (%.1fx)"
              % (medians[CONVERT][3], one[3], medians[CONVERT][4], one[4],
                 medians[CONVERT][4] / one[4] if one[4] > 0 else float("inf")))
        print("peak memory -j 2 / -j 1: %.1f MiB / %.1f MiB = %.2fx (goal at most %.1fx): %s"
              % (two[2] / 1024, one[2] / 1024, two[2] / one[2], MEMORY_GOAL,
                 "met" if two[2] <= MEMORY_GOAL * one[2] else "MISSED"))
    else:
        print("note: this converter has no --jobs: the -j 1 and -j 2 rows, the parallel gain and the "
              "memory goal are left out")


if __name__ == "__main__":
    main()
