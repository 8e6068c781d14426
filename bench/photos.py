#!/usr/bin/env python3
"""The photo benchmark: a 4000 x 3000 photo-like JPEG and PNG made into pages
200 dots wide, in interleaved rounds (A B C A B C ...), against the limits and
jp2a, printing medians, ratios and peak memory.

Limits: libjpeg-turbo's djpeg decoding the JPEG to /dev/null, and libspng
decoding the PNG alone (bench/spng-decode). Goals: at most 1.2 times the
limit; on the JPEG no slower than jp2a making a coloured HTML page of the same
width; peak memory at most 32 MiB plus the file's size (both stream)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

WIDTH, HEIGHT, PAGE_WIDTH = 4000, 3000, 200
MIB = 1 << 20


def run(command):
    """Wall time, CPU time (user + system) and peak memory (KiB) of one run.
    GNU time reports the peak: a child of this Python process would inherit
    its high-water mark; wait4 gives the CPU time of time and its child."""
    memory_file = "/tmp/dotmosaic-photos-rss"
    start = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", memory_file] + command,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    with open(memory_file) as f:
        peak = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak, process.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    convert = os.path.join(args.build, "bin", "dotmosaic-convert")
    make_photo = os.path.join(args.build, "bench", "make-photo")
    spng_decode = os.path.join(args.build, "bench", "spng-decode")
    jp2a = shutil.which("jp2a")
    djpeg = shutil.which("djpeg")

    inputs = {}
    for kind in ("jpg", "png"):
        path = os.path.join(args.out, "photo-%dx%d.%s" % (WIDTH, HEIGHT, kind))
        if not os.path.exists(path):
            subprocess.run([make_photo, str(WIDTH), str(HEIGHT), path], check=True)
        inputs[kind] = path

    page = os.path.join(args.out, "photo.html")
    peer_page = os.path.join(args.out, "photo.jp2a.html")
    groups = {
        "jpg": {"limit (djpeg)": [djpeg, "-outfile", "/dev/null", inputs["jpg"]]},
        "png": {"limit (libspng)": [spng_decode, inputs["png"]]},
    }
    for kind, commands in groups.items():
        commands["dotmosaic-convert"] = [convert, "--width", str(PAGE_WIDTH), "-o", page, inputs[kind]]
        if jp2a:
            commands["jp2a"] = [jp2a, "--width=%d" % PAGE_WIDTH, "--colors", "--html", "--output=" + peer_page,
                                inputs[kind]]

    rows = []
    verdicts = []
    for kind, commands in groups.items():
        results = {label: [] for label in commands}
        for _ in range(args.rounds):
            for label, command in commands.items():
                wall, cpu, peak, code = run(command)
                if code != 0:
                    print("%s failed (exit %d): %s" % (label, code, " ".join(command)), file=sys.stderr)
                    sys.exit(1)
                results[label].append((wall, cpu, peak))
        medians = {label: (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
                           max(r[2] for r in runs)) for label, runs in results.items()}
        limit_label = next(label for label in commands if label.startswith("limit"))
        limit_wall, limit_cpu, _ = medians[limit_label]
        size = os.path.getsize(inputs[kind])
        for label, (wall, cpu, peak) in medians.items():
            rows.append((label, os.path.basename(inputs[kind]), "%.3f s" % wall, "%.3f s" % cpu,
                         "%.1f MiB" % (peak / 1024), "%.2fx" % (wall / limit_wall), "%.2fx" % (cpu / limit_cpu)))
        wall, cpu, peak = medians["dotmosaic-convert"]
        verdicts.append("%s: %.2fx the limit's wall time, %.2fx its CPU time (goal at most 1.2x): %s"
                        % (kind, wall / limit_wall, cpu / limit_cpu,
                           "met" if max(wall / limit_wall, cpu / limit_cpu) <= 1.2 else "MISSED"))
        if "jp2a" in medians and kind == "jpg":
            verdicts.append("%s: %.2fx jp2a's wall time (goal at most 1.0x): %s"
                            % (kind, wall / medians["jp2a"][0], "met" if wall <= medians["jp2a"][0] else "MISSED"))
        budget = 32 * MIB + size
        verdicts.append("%s: peak memory %.1f MiB, goal at most 32 MiB + the file's %.1f MiB = %.1f MiB: %s"
                        % (kind, peak / 1024, size / MIB, budget / MIB, "met" if peak * 1024 <= budget else "MISSED"))

    header = ("command", "input", "median wall", "median CPU", "peak memory", "vs limit (wall)", "vs limit (CPU)")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for r in [header] + rows:
        print("  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)))
    print()
    for verdict in verdicts:
        print(verdict)


if __name__ == "__main__":
    main()
