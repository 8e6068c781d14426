#!/usr/bin/env python3
"""The photo benchmark: a 4000 x 3000 photo-like JPEG and PNG made into pages
200 dots wide, in interleaved rounds (A B C A B C ...), against the limits and
jp2a, printing medians, ratios and peak memory.

Limits: libjpeg-turbo's djpeg decoding the JPEG to /dev/null, and libspng
decoding the PNG alone (bench/spng-decode). Goals: on the JPEG at most 0.6
times the limit (the converter decodes a JPEG it shrinks at a reduced DCT
scale, where djpeg decodes every pixel) and no slower than jp2a making a
coloured HTML page of the same width; on the PNG at most 1.2 times the limit;
peak memory at most 32 MiB plus the file's size (both stream). When the
converter has --exact (a full decode, then the exact average), that path is
measured on the JPEG too, against the full decode's goal of 1.2 times."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

WIDTH, HEIGHT, PAGE_WIDTH = 4000, 3000, 200
MIB = 1 << 20
# The converter's time at most this many times its limit's, by input kind.
GOALS = {"jpg": 0.6, "png": 1.2}
# The same for the full decode of --exact on the JPEG.
EXACT_GOAL = 1.2
EXACT_LABEL = "dotmosaic-convert --exact"


def has_option(program, option):
    """Whether the program's --help lists the option."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
    return option in text


def print_table(header, rows):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for r in [header] + rows:
        print("  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)).rstrip())


def run(command):
    """Wall time, CPU time (user + system) and peak memory (KiB) of one run."""
    wall, cpu, peak, _, _, code = run_counted(command)
    return wall, cpu, peak, code


def run_counted(command):
    """Wall time, CPU time (user + system), peak memory (KiB), minor page
    faults and system time of one run. GNU time reports the peak and the
    faults: a child of this Python process would inherit its high-water mark;
    wait4 gives the CPU time of time and its child, which GNU time's own
    fraction of a millisecond does not change."""
    report_file = "/tmp/dotmosaic-photos-rss.%d" % os.getpid()
    start = time.perf_counter()
    with open(report_file + ".err", "w") as errors:
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M %R", "-o", report_file] + command,
                                   stdout=subprocess.DEVNULL, stderr=errors)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        with open(report_file + ".err") as f:
            sys.stderr.write(f.read()[-2000:])
    with open(report_file) as f:
        peak, faults = (int(field) for field in f.read().split()[-2:])
    return wall, usage.ru_utime + usage.ru_stime, peak, faults, usage.ru_stime, process.returncode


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
        # djpeg at 1/8, the entropy decoding any decode at that scale must
        # do: what shrink on load could at best come to.
        "jpg": {"limit (djpeg)": [djpeg, "-outfile", "/dev/null", inputs["jpg"]],
                "djpeg -scale 1/8": [djpeg, "-scale", "1/8", "-outfile", "/dev/null", inputs["jpg"]]},
        "png": {"limit (libspng)": [spng_decode, inputs["png"]]},
    }
    exact = has_option(convert, "--exact")
    for kind, commands in groups.items():
        commands["dotmosaic-convert"] = [convert, "--width", str(PAGE_WIDTH), "-o", page, inputs[kind]]
        if exact and kind == "jpg":
            commands[EXACT_LABEL] = [convert, "--exact", "--width", str(PAGE_WIDTH), "-o", page, inputs[kind]]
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
        goals = {"dotmosaic-convert": GOALS[kind], EXACT_LABEL: EXACT_GOAL}
        for label, (wall, cpu, peak) in medians.items():
            rows.append((label, os.path.basename(inputs[kind]), "%.3f s" % wall, "%.3f s" % cpu,
                         "%.1f MiB" % (peak / 1024), "%.2fx" % (wall / limit_wall), "%.2fx" % (cpu / limit_cpu),
                         "at most %.1fx" % goals[label] if label in goals else ""))
        budget = 32 * MIB + size
        for label in (label for label in goals if label in medians):
            wall, cpu, peak = medians[label]
            goal = goals[label]
            verdicts.append("%s, %s: %.2fx the limit's wall time, %.2fx its CPU time (goal at most %.1fx): %s"
                            % (kind, label, wall / limit_wall, cpu / limit_cpu, goal,
                               "met" if max(wall / limit_wall, cpu / limit_cpu) <= goal else "MISSED"))
            if "jp2a" in medians and kind == "jpg":
                verdicts.append("%s, %s: %.2fx jp2a's wall time (goal at most 1.0x): %s"
                                % (kind, label, wall / medians["jp2a"][0],
                                   "met" if wall <= medians["jp2a"][0] else "MISSED"))
            verdicts.append("%s, %s: peak memory %.1f MiB, goal at most 32 MiB + the file's %.1f MiB = %.1f MiB: %s"
                            % (kind, label, peak / 1024, size / MIB, budget / MIB,
                               "met" if peak * 1024 <= budget else "MISSED"))

    print_table(("command", "input", "median wall", "median CPU", "peak memory", "vs limit (wall)",
                 "vs limit (CPU)", "goal"), rows)
    print()
    if not exact:
        print("note: this converter has no --exact, so the full decode is the only JPEG path measured")
    for verdict in verdicts:
        print(verdict)
    print()
    floor_and_bounds(args, convert, make_photo, djpeg, inputs["jpg"])


def hostile_webp_header(width, height):
    """A 44-byte lossless WebP whose header declares width x height and whose
    data is no picture: what libwebp must refuse from the data."""
    bits = 0x2F | (width - 1) << 8 | (height - 1) << 22  # signature, 14-bit sides, no alpha, version 0
    vp8l = bits.to_bytes(5, "little") + b"\xff" * 19
    chunk = b"VP8L" + len(vp8l).to_bytes(4, "little") + vp8l + b"\0" * (len(vp8l) % 2)
    return b"RIFF" + (4 + len(chunk)).to_bytes(4, "little") + b"WEBP" + chunk


def run_piped(producer, command):
    """Wall time and peak memory (KiB) of `command` reading what `producer`
    writes, and its exit code: how soon a stream that is no picture ends."""
    report_file = "/tmp/dotmosaic-photos-pipe.%d" % os.getpid()
    start = time.perf_counter()
    feed = subprocess.Popen(producer, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report_file] + command, stdin=feed.stdout,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    feed.stdout.close()
    try:
        code = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        code = process.wait()
    wall = time.perf_counter() - start
    feed.kill()
    feed.wait()
    with open(report_file) as f:
        peak = int(f.read().split()[-1])
    return wall, peak, code


def floor_and_bounds(args, convert, make_photo, djpeg, photo):
    """The converter at the floor of shrink on load, and the memory a reader
    holds: one 4000 x 3000 JPEG at --width 200 against djpeg -scale 1/8 in
    wall time (at most 1.1x) and page faults (at most 2x), paired runs; a
    10000 x 10000 JPEG at --width 200 within 16 MiB; a hostile WebP header
    declaring 16384 x 16384 refused within 16 MiB; and an endless stream of
    zeros on standard input refused within a second and 16 MiB."""
    print("== Shrink on load at its floor, and bounded readers")
    page = os.path.join(args.out, "floor.html")
    ours = [convert, "--width", str(PAGE_WIDTH), "-o", page, photo]
    floor = [djpeg, "-scale", "1/8", "-outfile", "/dev/null", photo]
    runs = {"ours": [], "floor": []}
    for _ in range(max(args.rounds, 15)):
        for label, command in (("floor", floor), ("ours", ours)):
            wall, _, peak, faults, _, code = run_counted(command)
            if code != 0:
                print("%s failed (exit %d)" % (" ".join(command), code), file=sys.stderr)
                sys.exit(1)
            runs[label].append((wall, faults))
    wall = {label: statistics.median(r[0] for r in results) for label, results in runs.items()}
    faults = {label: statistics.median(r[1] for r in results) for label, results in runs.items()}
    rows = [("djpeg -scale 1/8 (the floor)", "%.3f s" % wall["floor"], "%d" % faults["floor"], "", ""),
            ("dotmosaic-convert --width 200", "%.3f s" % wall["ours"], "%d" % faults["ours"],
             "%.2fx" % (wall["ours"] / wall["floor"]), "%.2fx" % (faults["ours"] / faults["floor"]))]
    print_table(("4000 x 3000 JPEG, %d paired runs" % len(runs["ours"]), "median wall", "page faults",
                 "vs floor (wall)", "vs floor (faults)"), rows)
    verdicts = ["one JPEG at --width 200: %.2fx the floor's wall time (goal at most 1.1x): %s"
                % (wall["ours"] / wall["floor"], "met" if wall["ours"] <= 1.1 * wall["floor"] else "MISSED"),
                "one JPEG at --width 200: %.2fx the floor's page faults (goal at most 2x): %s"
                % (faults["ours"] / faults["floor"], "met" if faults["ours"] <= 2 * faults["floor"] else "MISSED")]

    big = os.path.join(args.out, "photo-10000x10000.jpg")
    if not os.path.exists(big):
        subprocess.run([make_photo, "10000", "10000", big + ".part.jpg"], check=True)
        os.rename(big + ".part.jpg", big)
    hostile = os.path.join(args.out, "hostile-16384x16384.webp")
    with open(hostile, "wb") as f:
        f.write(hostile_webp_header(16384, 16384))
    rows = []
    for label, command, want_success in (
            ("10000 x 10000 JPEG (%.1f MiB) at --width 200" % (os.path.getsize(big) / MIB),
             [convert, "--width", str(PAGE_WIDTH), "-o", page, big], True),
            ("44-byte WebP declaring 16384 x 16384", [convert, "-o", page, hostile], False)):
        wall, _, peak, _, _, code = run_counted(command)
        rows.append((label, "%.3f s" % wall, "%.1f MiB" % (peak / 1024), "exit %d" % code))
        ok = (code == 0) == want_success and peak <= 16 * 1024
        verdicts.append("%s: peak %.1f MiB, exit %d (goal at most 16 MiB, %s): %s"
                        % (label, peak / 1024, code, "converted" if want_success else "refused",
                           "met" if ok else "MISSED"))
    wall, peak, code = run_piped(["cat", "/dev/zero"], [convert, "-o", page, "-"])
    rows.append(("cat /dev/zero | dotmosaic-convert -", "%.3f s" % wall, "%.1f MiB" % (peak / 1024),
                 "exit %d" % code))
    verdicts.append("cat /dev/zero | dotmosaic-convert -: %.3f s, peak %.1f MiB (goal within 1 s and 16 MiB): %s"
                    % (wall, peak / 1024, "met" if code != 0 and wall <= 1 and peak <= 16 * 1024 else "MISSED"))
    print()
    print_table(("picture", "wall", "peak memory", "outcome"), rows)
    print()
    for verdict in verdicts:
        print(verdict)
    if os.path.exists(page):
        os.remove(page)


if __name__ == "__main__":
    main()
