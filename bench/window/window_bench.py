#!/usr/bin/env python3
"""Figures of the real program on a virtual display (run through bench/window/run.sh).

- on the screen (pixels.py): process start to the start state, the logo, the word count and the
  script's render on the screen, and a key to the character and to the results on the screen,
  read from the X server from outside, against a bare-engine floor; min/median/max and ratios;
- in the DOM, start: process start to the word count rendered by the page script, median of N runs
  (product binary timed from exec to the first screenshot that differs from the delivered
  state is not possible without a hook, so the probe build - the product plus a test-only
  start-up script - reports the moment through the page bench's own probe);
- peak RSS (VmHWM) of our process, and the resident size of WebKit's helper processes;
- wake-ups per second (context switches) of our process's threads with the window idle, over
  10 s: with nothing focused, and with the caret blinking in the search field;
- the page bench's search and debounce-to-paint figures (its own in-page probe), in WebKitGTK.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "window"))
from program_test import Desktop, Failure, loaded_probe, running, wait_for, wait_painted, window_image  # noqa: E402
import pixels  # noqa: E402

IDLE_SECONDS = 10


def proc_status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return line.split()[1]
    return None


def thread_switches(pid):
    """{thread id: (name, voluntary + involuntary context switches)}"""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            total = 0
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        total += int(line.split()[1])
            out[tid] = (name, total)
        except OSError:
            pass
    return out


def idle_switches(pid):
    """Context switches per thread name over IDLE_SECONDS."""
    before = thread_switches(pid)
    time.sleep(IDLE_SECONDS)
    after = thread_switches(pid)
    totals = {}
    for tid, (name, count) in after.items():
        totals[name] = totals.get(name, 0) + count - before.get(tid, (name, count))[1]
    return totals


def pixels_apart(a, b):
    """How many pixels of two pictures of the window differ (beyond a little noise)."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", a, b, "null:"], capture_output=True, text=True)
    try:
        return int(float(r.stderr.split()[0]))
    except (IndexError, ValueError):
        return sys.maxsize  # different sizes, or no picture


def wait_settled(program, tag, what, unlike=None, apart=20000, timeout=60):
    """The product cannot say when its page is ready, so its picture has to: waits until the
    window shows a picture that holds still for half a second (a blinking caret aside) and, if
    `unlike` is given, differs from that earlier picture in at least `apart` pixels. Returns the
    path of that picture, which stays until the next wait with the same tag."""
    shots = [None, 0]

    def settled():
        shots[1] += 1
        path = window_image(program, "tolvara-bench-%s-%d.png" % (tag, shots[1] % 2))[0]
        before, shots[0] = shots[0], path
        if before is None or pixels_apart(before, path) > 200:
            return None
        if unlike is not None and pixels_apart(unlike, path) < apart:
            return None
        return path
    return wait_for(what, settled, timeout=timeout, interval=0.5)


def children_rss_kib(pid):
    total = 0
    names = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if proc_status(int(entry), "PPid") == str(pid):
                total += int(proc_status(int(entry), "VmRSS") or 0)
                with open("/proc/%s/comm" % entry) as f:
                    names.append(f.read().strip())
        except OSError:
            pass
    return total, names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--reduced-motion", action="store_true",
                        help="the desktop's animations off, so the page asks for reduced motion")
    parser.add_argument("--pixel-rounds", type=int, default=8, help="rounds of the on-screen figures (0: none)")
    parser.add_argument("--only-pixels", action="store_true", help="the on-screen figures alone")
    parser.add_argument("--baseline", help="another build of the program, run in the same rounds")
    args = parser.parse_args()
    probe_bin = os.path.join(args.build_dir, "tests", "tolvara-dictionary-probe")
    if not os.path.exists(probe_bin):
        print("window bench: %s is missing (build with tests on)" % probe_bin, file=sys.stderr)
        return 1
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    probes = json.loads(subprocess.run(["node", os.path.join(root, "bench", "window", "page-probes.mjs")],
                                       check=True, capture_output=True, text=True).stdout)
    if args.pixel_rounds > 0:
        try:
            pixels.bench(args.build_dir, probe_bin, args.pixel_rounds, args.reduced_motion, args.baseline)
        except Failure as failure:
            print("window bench failed on the screen figures: %s" % failure, file=sys.stderr)
            return 1
        if args.only_pixels:
            return 0
    extra = tempfile.NamedTemporaryFile("w", suffix=".js", delete=False)
    extra.write(probes["pageProbe"])
    extra.close()

    starts, hwm, helpers, keys = [], [], [], []
    idle, idle_focused = {}, {}
    search = None
    try:
        for run in range(args.runs):
            with Desktop() as desktop:
                if args.reduced_motion:
                    desktop.reduce_motion()
                # A locale whose grouping differs from the delivered "13,700" shows when the script rendered.
                desktop.env.update({"LANG": "de_DE.UTF-8", "LANGUAGE": "de", "TOLVARA_PROBE_EXTRA_SCRIPT": extra.name})
                started = time.time() * 1000.0
                with loaded_probe(desktop, probe_bin, "a window bench run") as program:
                    rendered = program.ask_until(
                        "the word count", "const p = window.__probe; const t = p.wordCountAt ?? p.startedAt;"
                        " return t === null ? null : performance.timeOrigin + t;")
                    starts.append(rendered - started)
                    if run == 0:
                        search = program.ask("return await (%s)(%s);" % (
                            probes["searchProbe"],
                            json.dumps({"searchSource": probes["searchSource"],
                                        "queries": [["a", "all"], ["no such text", "all"]], "rounds": 30})))
                    # One keystroke into the search field: the debounce, the render, the frame that
                    # shows the results and its paint. First on the fresh page, then once more. Every
                    # other run leaves the page idle for a second first: right after the load the
                    # engine is still busy with the page's script, and the first search shows it.
                    settled = run % 2 == 1
                    if settled:
                        time.sleep(1)
                    program.focus()
                    program.keys("slash")
                    program.ask_until("the field focused", "return document.activeElement?.tagName === 'INPUT';")
                    for kind in ("fresh page, 1 s after load" if settled else "fresh page, right after load", "used page"):
                        if kind == "used page":
                            program.keys("ctrl+a", "BackSpace")
                            program.ask_until("the start screen", "return !!document.querySelector('.screen-tile--large');")
                        n = program.ask("return window.__probe.debounce.length;")
                        program.keys("a")
                        key = program.ask_until(
                            "the results frame painted",
                            "const d = window.__probe.debounce; if (d.length <= %d) return null;"
                            " const {firedAt, renderedAt, frameAt, paintedAt} = d[d.length - 1];"
                            " return {render: renderedAt - firedAt, frame: frameAt - firedAt, paint: paintedAt - firedAt};" % n)
                        key["kind"] = kind
                        keys.append(key)
        # The product itself, no probe: memory after a search, and wake-ups with the window idle.
        for run in range(3):
            product = os.path.join(args.build_dir, "bin", "tolvara-dictionary")
            with Desktop() as desktop, running(desktop, product, "a window bench run of the product") as program:
                program.wait_window()
                wait_painted(program, "tolvara-bench-start.png")
                start = wait_settled(program, "start", "the start screen to hold still")
                # Keys typed before the page script has taken over the field are lost with the
                # markup it replaces: type again until the results show.
                for attempt in range(1, 4):
                    program.focus()
                    program.keys("slash", "ctrl+a", "BackSpace")
                    program.type_text("head")
                    try:
                        wait_settled(program, "results", "the results for 'head' on the screen", unlike=start,
                                     timeout=20)
                        break
                    except Failure:
                        if attempt == 3:
                            raise
                if run == 0:
                    # The caret blinks in the focused search field; Escape leaves nothing focused.
                    idle_focused = idle_switches(program.proc.pid)
                    program.keys("Escape")
                    time.sleep(1)
                    idle = idle_switches(program.proc.pid)
                hwm.append(int(proc_status(program.proc.pid, "VmHWM")))
                helpers.append(children_rss_kib(program.proc.pid))
    except Failure as failure:
        print("window bench failed: %s" % failure, file=sys.stderr)
        return 1
    finally:
        os.unlink(extra.name)

    med = statistics.median
    print("in the DOM: probe build (product + test-only page probe) under Xvfb, %d runs, medians%s"
          % (args.runs, ", animations off (reduced motion)" if args.reduced_motion else ""))
    print("  process start -> word count rendered     %.0f ms  (min %.0f, max %.0f)" % (med(starts), min(starts), max(starts)))
    for r in search or []:
        name = '"%s" under %s, %d matches' % (r["query"], r["filter"], r["total"])
        print("  search %-38s median %.1f ms, first call %.1f ms  (target < 10)" % (name, r["median"], r["first"]))
    for kind in ("fresh page, right after load", "fresh page, 1 s after load", "used page"):
        k = [x for x in keys if x["kind"] == kind]
        if not k:
            continue
        print('  "a" typed, %s (%d runs):' % (kind, len(k)))
        print("    debounce fired -> results in the DOM   %.1f ms  (search and render)" % med([x["render"] for x in k]))
        print("    debounce fired -> next frame begins     %.1f ms" % med([x["frame"] for x in k]))
        print("    debounce fired -> that frame painted    %.1f ms  (target < 16)" % med([x["paint"] for x in k]))
    print("product binary, 3 runs, after a search for \"head\":")
    print("  peak RSS of our process (VmHWM)          %.0f MiB (max %.0f)" % (med(hwm) / 1024, max(hwm) / 1024))
    rss = [h[0] for h in helpers]
    print("  WebKit helper processes, resident        %.0f MiB (%s)" % (med(rss) / 1024, ", ".join(sorted(set(helpers[0][1])))))
    for label, counts in (("window idle, nothing focused", idle),
                          ("window idle, caret blinking in the field", idle_focused)):
        print("  wake-ups of our process, %-40s %.1f /s" % (label, sum(counts.values()) / IDLE_SECONDS))
        for name, count in sorted(counts.items(), key=lambda kv: -kv[1]):
            if count:
                print("      thread %-22s %6.1f /s" % (name, count / IDLE_SECONDS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
