#!/usr/bin/env python3
"""The page forms' load time in the browsers, in interleaved rounds.

    bench/page_load.py --build BUILD --out FOLDER [--rounds N] PAGE.html...

For each engine (Chromium and Firefox headless, and Qt WebEngine through
BUILD/bench/dotmosaic_page_load_qt when it was built) and each page, in
rounds that take the pages in turn: Chromium and Firefox from their start to
the screenshot of a 1000 x 800 window (the page loaded, laid out and
painted), less the same for an empty page (the browser's own start, measured
in the same rounds); Qt WebEngine from the load's start to loadFinished in a
view of the same size, with the render process's peak memory. Prints one
Markdown row per engine and page with the median, and each page's ratio to
the first page given.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

WINDOW = (1000, 800)


def chromium(page, shot, home):
    command = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", f"--user-data-dir={tempfile.mkdtemp(dir=home)}",
               f"--screenshot={shot}", f"--window-size={WINDOW[0]},{WINDOW[1]}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command + ["file://" + os.path.abspath(page)]


def firefox(page, shot, home):
    return ["firefox-esr", "--headless", "-no-remote", "-profile", tempfile.mkdtemp(dir=home), "--screenshot",
            shot, "--window-size", f"{WINDOW[0]},{WINDOW[1]}", "file://" + os.path.abspath(page)]


def timed_screenshot(make_command, page, home):
    shot = os.path.join(home, "shot.png")
    if os.path.exists(shot):
        os.remove(shot)
    env = dict(os.environ, HOME=home)
    start = time.monotonic()
    subprocess.run(make_command(page, shot, home), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True, timeout=1800)
    seconds = time.monotonic() - start
    if not os.path.exists(shot):
        raise RuntimeError(f"no screenshot of {page}")
    return seconds


def qt_load(build, page):
    line = subprocess.run([os.path.join(build, "bench", "dotmosaic_page_load_qt"), os.path.abspath(page),
                           str(WINDOW[0]), str(WINDOW[1])], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, check=True, timeout=1800, env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    seconds, peak = line.split()
    return float(seconds), float(peak)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    empty = os.path.join(args.out, "empty.html")
    with open(empty, "w") as f:
        f.write("<!DOCTYPE html>\n<html><head><meta charset=utf-8></head><body></body></html>\n")
    engines = [("Chromium", chromium), ("Firefox", firefox)]
    have_qt = os.path.exists(os.path.join(args.build, "bench", "dotmosaic_page_load_qt"))
    times = {}
    peaks = {}
    with tempfile.TemporaryDirectory(dir=args.out) as home:
        for _ in range(args.rounds):
            for name, command in engines:
                for page in [empty] + args.pages:
                    times.setdefault((name, page), []).append(timed_screenshot(command, page, home))
                    print(f"  {name} {os.path.basename(page)}: {times[(name, page)][-1]:.2f} s", file=sys.stderr,
                          flush=True)
            if have_qt:
                for page in args.pages:
                    seconds, peak = qt_load(args.build, page)
                    print(f"  Qt WebEngine {os.path.basename(page)}: {seconds:.2f} s", file=sys.stderr, flush=True)
                    times.setdefault(("Qt WebEngine", page), []).append(seconds)
                    peaks.setdefault(page, []).append(peak)
    print("| engine | page | bytes | median load | vs first page |")
    print("|---|---|---|---|---|")
    for name in [e for e, _ in engines] + (["Qt WebEngine"] if have_qt else []):
        base = statistics.median(times[(name, empty)]) if (name, empty) in times else 0.0
        first = None
        for page in args.pages:
            load = statistics.median(times[(name, page)]) - base
            first = first or load
            extra = f" (render process peak {statistics.median(peaks[page]):.0f} MB)" if name == "Qt WebEngine" else ""
            print(f"| {name} | {os.path.basename(page)} | {os.path.getsize(page)} | {load:.2f} s{extra} | "
                  f"{load / first:.2f}x |")
    print(f"Medians of {args.rounds} interleaved rounds; Chromium and Firefox less an empty page's "
          f"{', '.join(f'{e} {statistics.median(times[(e, empty)]):.2f} s' for e, _ in engines)}.")


if __name__ == "__main__":
    main()
