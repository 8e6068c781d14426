#!/usr/bin/env python3
"""The page forms' load time in the browsers, in interleaved rounds.

    bench/page_load.py --build BUILD --out FOLDER [--rounds N] PAGE.html...

Each page is served from a local HTTP server and loaded, unchanged, into a
1000 x 800 frame of a small harness page, in headless Chromium, headless
Firefox and Qt WebEngine (BUILD/bench/dotmosaic_page_load_qt, when it was
built). The harness reads the page's own times from the engine's clock,
from the moment it sets the frame's address, so the browser's start is left
out: "load" is the frame's load event (the page parsed), "shown" the second
animation frame after it (the page styled, laid out and painted). It sends
them back to the server, and the browser is ended there. The CPU time of the
browser's processes (user and system, from /proc) from the moment the
harness starts the page's load to that moment, less an empty page's in the
same rounds, is steadier than wall time on a busy
machine and is reported beside it, and for Qt WebEngine the largest peak
memory of its processes. Prints one Markdown row per engine and
page with the medians, and each page's ratio to the first page given.
"""

import argparse
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

WINDOW = (1000, 800)
TICK = os.sysconf("SC_CLK_TCK")

HARNESS = """<!DOCTYPE html>
<html><head><meta charset=utf-8><title>timing</title><style>
body{margin:0}iframe{border:0;display:block;width:%dpx;height:%dpx}
</style></head><body><iframe id=f></iframe><script>
const q = new URLSearchParams(location.search);
const f = document.getElementById("f");
let begin = 0;
f.onload = () => {
  const load = performance.now() - begin;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const shown = performance.now() - begin;
    document.title = "done " + load + " " + shown;
    new Image().src = "/done?id=" + q.get("id") + "&load=" + load + "&shown=" + shown;
  }));
};
// The processes' CPU time is read when the page's load starts and when it is shown.
fetch("/start?id=" + q.get("id")).then(() => {
  begin = performance.now();
  f.src = q.get("page");
});
</script></body></html>
""" % WINDOW


class Results:
    def __init__(self):
        self.lock = threading.Condition()
        self.got = {}

    def put(self, key, value):
        with self.lock:
            self.got[key] = value
            self.lock.notify_all()

    def wait(self, key, process, timeout):
        end = time.monotonic() + timeout
        with self.lock:
            while key not in self.got:
                left = end - time.monotonic()
                if left <= 0 or process.poll() is not None:
                    return None
                self.lock.wait(min(left, 0.2))
            return self.got.pop(key)


def serve(folder, results):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def do_GET(self):
            url = urllib.parse.urlparse(self.path)
            if url.path == "/start":
                q = urllib.parse.parse_qs(url.query)
                results.put("start " + q["id"][0], cpu_now())
                self.send_response(204)
                self.end_headers()
                return
            if url.path == "/done":
                q = urllib.parse.parse_qs(url.query)
                # Read the processes' CPU time before anything else happens.
                results.put(q["id"][0], (float(q["load"][0]) / 1000, float(q["shown"][0]) / 1000, cpu_now()))
                self.send_response(204)
                self.end_headers()
                return
            super().do_GET()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


watched = {"root": None}


def tree_cpu(root):
    """User and system seconds of `root` and every process below it."""
    children = {}
    times = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        pid = int(entry)
        children.setdefault(int(fields[1]), []).append(pid)
        # utime, stime, and the children's that were waited for
        times[pid] = sum(int(x) for x in fields[11:15])
    total, peak, todo = 0, 0, [root]
    while todo:
        pid = todo.pop()
        total += times.get(pid, 0)
        peak = max(peak, vm_hwm(pid))
        todo.extend(children.get(pid, []))
    return total / TICK, peak


def vm_hwm(pid):
    """A process's peak resident memory in MB, 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def cpu_now():
    return tree_cpu(watched["root"]) if watched["root"] else (0.0, 0.0)


def chromium(url, home):
    command = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", f"--user-data-dir={tempfile.mkdtemp(dir=home)}",
               f"--window-size={WINDOW[0]},{WINDOW[1]}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command + [url]


def firefox(url, home):
    return ["firefox-esr", "--headless", "-no-remote", "-profile", tempfile.mkdtemp(dir=home), "--window-size",
            f"{WINDOW[0]},{WINDOW[1]}", url]


def qt(build):
    def command(url, home):
        return [os.path.join(build, "bench", "dotmosaic_page_load_qt"), url, str(WINDOW[0]), str(WINDOW[1])]
    return command


def timed_load(make_command, page, home, port, results, serial):
    key = str(serial)
    url = f"http://127.0.0.1:{port}/harness.html?id={key}&page={urllib.parse.quote(os.path.basename(page))}"
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen")
    start = time.monotonic()
    process = subprocess.Popen(make_command(url, home), env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    watched["root"] = process.pid
    started = results.wait("start " + key, process, 600)
    got = started and results.wait(key, process, 1800)
    wall = time.monotonic() - start
    watched["root"] = None
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()
    if not got:
        raise RuntimeError(f"{page} did not finish loading")
    load, shown, (cpu, peak) = got
    return {"load": load, "shown": shown, "cpu": cpu - started[0], "peak": peak, "wall": wall}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--engines", default="Chromium,Firefox,Qt WebEngine")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    # The browsers get their profile and HOME under --out and change folder on
    # start: a relative path would name another place for them (Firefox then
    # waits for a profile that is not there).
    args.out = os.path.abspath(args.out)
    args.build = os.path.abspath(args.build)
    missing = [page for page in args.pages if not os.path.isfile(page)]
    if missing:
        parser.error("no such page: " + ", ".join(missing))
    os.makedirs(args.out, exist_ok=True)
    served = tempfile.mkdtemp(dir=args.out)
    with open(os.path.join(served, "harness.html"), "w") as f:
        f.write(HARNESS)
    empty = os.path.join(served, "empty.html")
    with open(empty, "w") as f:
        f.write("<!DOCTYPE html>\n<html><head><meta charset=utf-8></head><body></body></html>\n")
    pages = []
    for i, page in enumerate(args.pages):
        name = f"{i}-{os.path.basename(page)}"
        os.symlink(os.path.abspath(page), os.path.join(served, name))
        pages.append((name, page))
    engines = [("Chromium", chromium), ("Firefox", firefox)]
    if os.path.exists(os.path.join(args.build, "bench", "dotmosaic_page_load_qt")):
        engines.append(("Qt WebEngine", qt(args.build)))
    engines = [e for e in engines if e[0] in args.engines.split(",")]
    results = Results()
    server = serve(served, results)
    port = server.server_address[1]
    runs = {}
    serial = 0
    home = tempfile.mkdtemp(dir=args.out)
    try:
        for _ in range(args.rounds):
            for name, command in engines:
                for page, _ in [("empty.html", empty)] + pages:
                    serial += 1
                    got = timed_load(command, page, home, port, results, serial)
                    runs.setdefault((name, page), []).append(got)
                    print(f"  {name} {page}: shown {got['shown']:.2f} s, load {got['load']:.2f} s, "
                          f"CPU {got['cpu']:.2f} s, wall {got['wall']:.2f} s", file=sys.stderr, flush=True)
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(served, ignore_errors=True)

    def median(name, page, what):
        return statistics.median(r[what] for r in runs[(name, page)])

    print("| engine | page | bytes | shown less empty page's | load event | CPU less empty page's | shown vs first page | "
          "CPU vs first page |")
    print("|---|---|---|---|---|---|---|---|")
    for name, _ in engines:
        base_cpu = median(name, "empty.html", "cpu")
        base_shown = median(name, "empty.html", "shown")
        first = None
        for page, path in pages:
            shown = median(name, page, "shown") - base_shown
            cpu = median(name, page, "cpu") - base_cpu
            first = first or (shown, cpu)
            peak = f" (largest process {median(name, page, 'peak'):.0f} MB)" if name == "Qt WebEngine" else ""
            print(f"| {name} | {os.path.basename(path)} | {os.path.getsize(path)} | {shown:.2f} s{peak} | "
                  f"{median(name, page, 'load'):.2f} s | {cpu:.2f} s | {shown / first[0]:.2f}x | "
                  f"{cpu / first[1]:.2f}x |")
    print(f"Medians of {args.rounds} interleaved rounds. An empty page: "
          + ", ".join(f"{n} shown {median(n, 'empty.html', 'shown'):.2f} s, CPU {median(n, 'empty.html', 'cpu'):.2f} s"
                      for n, _ in engines) + ".")


if __name__ == "__main__":
    main()
