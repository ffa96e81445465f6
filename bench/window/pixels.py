"""What reaches the screen, timed from outside the program (used by window_bench.py).

The screen watcher (tests/window/screen_watch.c) reads small boxes of the window from the X
server every 2 ms and prints when each first shows what it waits for; this module starts the
programs, gives each round a fresh data folder, and reports each figure as min/median/max with
the ratio to a bare GTK 3 + WebKitGTK window (bench/tolvara-floor) showing the same page, run
interleaved with the program so that both see the same load.

Every data folder starts with a stored dark theme, so that the page script's first render is
plain to see on the screen (the sidebar turns dark), while the delivered start state is light.
"""

import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from program_test import Desktop, Failure, loaded_probe, run, stored_dark_mode, wait_for

PRODUCT_TITLE = "Tolvara Dictionary"
FLOOR_TITLE = "Tolvara floor"
WATCH_TIMEOUT = 40  # seconds; an upper bound for a loaded machine, not a speed requirement


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def box(rect, inset=0):
    x, y, w, h = (int(round(v)) for v in rect)
    return "%d,%d,%d,%d" % (x + inset, y + inset, max(1, w - 2 * inset), max(1, h - 2 * inset))


def calibrate(probe_bin, reduced_motion):
    """Asks the probe build where things are on the page (the layout is the same in the product
    and the floor) and makes the seed data folder: local storage holding darkMode "true"."""
    with Desktop() as desktop:
        if reduced_motion:
            desktop.reduce_motion()
        # Async scripts hold the load event back: once loaded, the script has rendered.
        with loaded_probe(desktop, probe_bin, "the calibration") as program:
            rects = program.ask(
                "const r = (q) => { const b = document.querySelector(q).getBoundingClientRect();"
                " return [b.left, b.top, b.width, b.height]; };"
                " const nav = document.querySelector('.filter-list').getBoundingClientRect();"
                " const theme = document.querySelector('.theme-block').getBoundingClientRect();"
                " return {logo: r('.sidebar-logo'), title: r('.sidebar-title'), count: r('.word-count'),"
                " input: r('input'), blank: [8, nav.bottom + 8, 200, Math.min(60, theme.top - nav.bottom - 16)]};")
            program.focus()
            program.keys("slash")
            program.ask_until("the field focused", "return document.activeElement?.tagName === 'INPUT';")
            program.keys("a")
            rects["counts"] = program.ask_until(
                "the counts line", "const c = document.querySelector('.counts-line'); if (!c) return null;"
                " const b = c.getBoundingClientRect(); return [b.left, b.top, Math.min(b.width, 240), b.height];")
            program.ask("localStorage.setItem('darkMode', 'true'); return true;")
        wait_for("darkMode 'true' stored", lambda: stored_dark_mode(desktop) == "true")
        seed = tempfile.mkdtemp(prefix="tolvara-bench-seed-")
        shutil.copytree(os.path.join(desktop.web_data, "localstorage"), os.path.join(seed, "localstorage"))
        return rects, seed


def watches(rects):
    x, y, w, h = rects["input"]
    # The placeholder's middle: the typed character replaces it; the caret stays left of it.
    placeholder = [x + 62, y + 10, 100, h - 20]
    border = [x - 2, y + h / 2 - 10, 5, 20]
    return {
        "start": ["title:ink:%s:30" % box(rects["title"]), "logo:ink:%s:30" % box(rects["logo"]),
                  "count:ink:%s:20" % box(rects["count"]), "script:colour:%s:0f172a" % box(rects["blank"])],
        "focus": ["focus:change:%s:20" % box(border)],
        "type": ["char:change:%s:20" % box(placeholder), "results:change:%s:20" % box(rects["counts"])],
        "clear": ["cleared:change:%s:20" % box(rects["counts"])],
    }


class Watch:
    """One run of the screen watcher; read() returns {name: monotonic ms}."""

    def __init__(self, watcher, env, title, boxes, key=None):
        args = [watcher, "--title", title, "--timeout", str(WATCH_TIMEOUT)] + (["--key", key] if key else []) + boxes
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def read(self):
        try:
            out, err = self.proc.communicate(timeout=WATCH_TIMEOUT + 10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the screen watcher did not end")
        if self.proc.returncode != 0:
            raise Failure("screen watcher: " + err.strip())
        times = {}
        for line in out.splitlines():
            parts = line.split()
            times[parts[0]] = float(parts[1])
        return times


class Contender:
    def __init__(self, name, title, command, data_folder):
        self.name = name
        self.title = title
        self.command = command  # (desktop, data folder) -> argv
        self.data_folder = data_folder  # desktop -> the web data folder the program uses


def one_round(contender, rects, seed, watcher, reduced_motion):
    """Start, then "/", then "a" on the fresh page, then the field emptied and "a" once more."""
    desktop = Desktop()
    if reduced_motion:
        desktop.reduce_motion()
    folder = contender.data_folder(desktop)
    os.makedirs(folder, exist_ok=True)
    shutil.copytree(os.path.join(seed, "localstorage"), os.path.join(folder, "localstorage"))
    boxes = watches(rects)
    out = {"load": load_average()}
    watch = Watch(watcher, desktop.env, contender.title, boxes["start"])
    started = time.monotonic() * 1000.0
    proc = subprocess.Popen(contender.command(desktop, folder), env=desktop.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        seen = watch.read()
        for name in ("window", "title", "logo", "count", "script"):
            out[name] = seen[name] - started
        window = wait_for("the window id", lambda: run("xdotool", "search", "--onlyvisible", "--name",
                                                       "^%s$" % contender.title, env=desktop.env).stdout.split())[0]
        r = run("xdotool", "windowactivate", "--sync", window, env=desktop.env)
        if r.returncode != 0:
            raise Failure("xdotool windowactivate: " + r.stderr)
        Watch(watcher, desktop.env, contender.title, boxes["focus"], key="slash").read()
        for kind in ("fresh", "used"):
            if kind == "used":
                Watch(watcher, desktop.env, contender.title, boxes["clear"], key="BackSpace").read()
                time.sleep(1)  # the start screen's entrance is over and the page idle
            seen = Watch(watcher, desktop.env, contender.title, boxes["type"], key="a").read()
            out[kind + " char"] = seen["char"] - seen["key"]
            out[kind + " results"] = seen["results"] - seen["key"]
        run("wmctrl", "-i", "-c", window, env=desktop.env)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        return out
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        desktop.close()


ROWS = [
    ("window", "start -> window mapped"),
    ("title", "start -> start state on screen (title)"),
    ("logo", "start -> logo on screen"),
    ("count", "start -> word count on screen"),
    ("script", "start -> script's render on screen"),
    ("fresh char", '"a" -> character on screen, fresh page'),
    ("fresh results", '"a" -> results on screen, fresh page'),
    ("used char", '"a" -> character on screen, used page'),
    ("used results", '"a" -> results on screen, used page'),
]


def bench(build_dir, probe_bin, rounds, reduced_motion, baseline=None):
    watcher = os.path.join(build_dir, "tests", "tolvara-screen-watch")
    floor = os.path.join(build_dir, "bench", "tolvara-floor")
    product = os.path.join(build_dir, "bin", "tolvara-dictionary")
    for path in (watcher, floor, product):
        if not os.path.exists(path):
            raise Failure("%s is missing (build the bench targets)" % path)
    path = run(probe_bin, "--rendering-path").stdout.strip()
    floor_args = ["--no-compositing"] if path == "software" else []
    rects, seed = calibrate(probe_bin, reduced_motion)
    product_folder = lambda desktop: desktop.web_data
    contenders = [
        Contender("program", PRODUCT_TITLE, lambda d, f: [product], product_folder),
        Contender("floor", FLOOR_TITLE, lambda d, f: [floor, os.path.join(build_dir, "page"), f] + floor_args,
                  lambda desktop: os.path.join(desktop.root, "floor-data")),
    ]
    if baseline:
        contenders.append(Contender("other build", PRODUCT_TITLE, lambda d, f: [baseline], product_folder))
    results = {c.name: [] for c in contenders}
    try:
        for i in range(rounds):
            # Interleaved, the order turning each round, so drift in the load falls on all alike.
            order = contenders[i % len(contenders):] + contenders[:i % len(contenders)]
            for contender in order:
                results[contender.name].append(one_round(contender, rects, seed, watcher, reduced_motion))
    finally:
        shutil.rmtree(seed, ignore_errors=True)
    report(results, path, rounds, reduced_motion, baseline)
    return results


def spread(values):
    return "%6.0f %6.0f %6.0f" % (min(values), statistics.median(values), max(values))


def report(results, path, rounds, reduced_motion, baseline):
    med = statistics.median
    loads = [r["load"] for runs in results.values() for r in runs]
    print("on the screen, read from outside every 2 ms: %d interleaved rounds, fresh data folders with a stored dark"
          " theme%s; web view drawing: %s (the floor too)" % (rounds, ", animations off" if reduced_motion else "", path))
    print("  load average (1 min) during the runs: min %.2f, median %.2f, max %.2f" % (min(loads), med(loads), max(loads)))
    names = list(results)
    header = "  %-42s" % "ms: min median max" + "".join("%-24s" % n for n in names)
    pairs = [(n, "floor") for n in names if n != "floor"]
    if "other build" in results:
        pairs.append(("program", "other build"))
    header += "".join("%-20s" % ("%s/%s" % pair) for pair in pairs)
    print(header)
    for key, label in ROWS:
        line = "  %-42s" % label
        for n in names:
            line += "%-24s" % spread([r[key] for r in results[n]])
        for n, m in pairs:
            # Paired by round: each run against the other's run in the same round; the median.
            ratios = [a[key] / b[key] for a, b in zip(results[n], results[m]) if b[key] > 0]
            line += "%-20s" % ("%.2f" % med(ratios) if ratios else "-")
        print(line)
    for n in names:
        before = sum(1 for r in results[n] if r["script"] - r["count"] > 5)
        print("  %s: word count on screen before the script's render in %d of %d runs" % (n, before, len(results[n])))
    print("  ratios: the median of each round's ratio")
    if baseline:
        print("  other build: %s" % baseline)
    print("  raw: " + json.dumps(results))
