#!/usr/bin/env python3
"""How the page's search scales with the dictionary in WebKitGTK (run through bench/search/run.sh).

Usage: search_bench.py [--rounds N] [--baseline REV] NAME=PROBE_BINARY ...

Each probe binary is the test-only probe build of the program with a dictionary of its own (the
first one is the reference, 1x). The builds are started in turn, `--rounds` times each, on fresh
data folders. In each page the page's search (web/src/search.ts compiled by
compile-search.mjs) runs over the page's /dictionary.json for each query: batches of
back-to-back searches after a warm-up, each batch timed inside the page (performance.now, wall
clock) and from outside by the web process's main-thread CPU time (/proc/PID/task/PID/schedstat),
which a loaded machine disturbs far less, and its page faults (memory the engine takes fresh from
the system while searching). With --baseline the search of that git revision is
timed the same way, in pages of its own started in turn with the current search's.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "..")
sys.path.insert(0, os.path.join(root, "tests", "window"))
from program_test import Desktop, Failure, Program  # noqa: E402

# (query, filter): the queries of the issue ("a", a text found nowhere), a Burmese and a Karen
# text (Myanmar script has no case), and one filter that reads only the English field.
QUERIES = [("a", "all"), ("no such text", "all"), ("\u101e\u100a\u103a", "all"),
           ("\u1001\u1031\u102b", "karen"), ("no such text", "english")]
WARM_UP = 5       # searches of each query before any is timed: the code reaches its top tier
BATCHES = 7       # timed batches of each query in each page
BATCH = 8         # back-to-back searches in a batch, so that a 1x batch lasts well above the
                  # engine's clock resolution


def loadavg():
    with open("/proc/loadavg") as f:
        return [float(x) for x in f.read().split()[:3]]


def web_process(pid):
    """The WebKit web process started by our program (it runs the page's script on its main thread)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % entry) as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid and name.startswith("WebKitWebProces"):
            return int(entry)
    return None


def cpu_ms(pid):
    """CPU time of a process's main thread, in ms."""
    with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
        return int(f.read().split()[0]) / 1e6


def minor_faults(pid):
    """Page faults of a process served without I/O: mostly memory it touches for the first time."""
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


# Runs in the page: parses the served dictionary once and keeps it, with each search source's
# search function, for the asks that follow.
SET_UP = """
const sources = %s;
const dictionary = await (await fetch('/dictionary.json')).json();
window.__searchBench = { dictionary, search: {} };
for (const [name, source] of Object.entries(sources)) {
  window.__searchBench.search[name] = new Function(`${source}; return pageSearch.search;`)();
}
return dictionary.length;
"""

# Runs in the page: `count` back-to-back searches; their wall time and the last result's total.
BATCH_RUN = """
const { dictionary, search } = window.__searchBench;
const run = search[%s];
let total = 0;
const t0 = performance.now();
for (let i = 0; i < %d; i++) total = run(dictionary, %s, %s).total;
return { ms: performance.now() - t0, total };
"""


def compiled_search(revision=None):
    """The page's search as a script defining `pageSearch`; from a git revision if given."""
    compile_args = ["node", os.path.join(here, "compile-search.mjs")]
    source = None
    if revision is not None:
        source = subprocess.run(["git", "-C", root, "show", "%s:web/src/search.ts" % revision],
                                check=True, capture_output=True, text=True).stdout
        compile_args.append("-")
    return subprocess.run(compile_args, input=source, check=True, capture_output=True, text=True).stdout


def measure_page(program, sources, samples):
    """Adds to samples[(search, query, filter)] a {wall, cpu, total} per batch, per search."""
    web = web_process(program.proc.pid)
    if web is None:
        raise Failure("no web process found for the program")
    entries = program.ask(SET_UP % json.dumps(sources))
    names = list(sources)

    def batch(name, query, filter_, count):
        before, faults = cpu_ms(web), minor_faults(web)
        value = program.ask(BATCH_RUN % (json.dumps(name), count, json.dumps(query), json.dumps(filter_)))
        return value, cpu_ms(web) - before, minor_faults(web) - faults

    for query, filter_ in QUERIES:
        for name in names:
            batch(name, query, filter_, WARM_UP)
        for _ in range(BATCHES):
            for name in names:
                value, spent, faults = batch(name, query, filter_, BATCH)
                samples.setdefault((name, query, filter_), []).append(
                    {"wall": value["ms"] / BATCH, "cpu": spent / BATCH, "faults": faults / BATCH, "total": value["total"]})
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+", help="NAME=PROBE_BINARY; the first is the reference")
    parser.add_argument("--rounds", type=int, default=3, help="program starts of each build and search")
    parser.add_argument("--baseline", help="a git revision whose search is timed beside the current one")
    args = parser.parse_args()
    builds = []
    for spec in args.builds:
        name, _, binary = spec.partition("=")
        if not binary or not os.path.exists(binary):
            print("search bench: no probe binary for %r (build with tests on)" % spec, file=sys.stderr)
            return 1
        builds.append((name, binary))

    sources = {"current": compiled_search()}
    if args.baseline:
        sources["baseline"] = compiled_search(args.baseline)
    samples = {name: {} for name, _ in builds}
    entries = {}
    load_before = loadavg()
    try:
        for _ in range(args.rounds):
            for name, binary in builds:
                # One search per page, as in the program: another one's garbage would change when
                # the engine collects, and so what this one costs.
                for search_name, source in sources.items():
                    desktop = Desktop()
                    program = Program(desktop, binary, probe=True)
                    try:
                        program.wait_window()
                        program.wait_loaded()
                        entries[name] = measure_page(program, {search_name: source}, samples[name])
                        program.close_window()
                        program.wait_exit()
                    finally:
                        program.kill()
                        desktop.close()
    except Failure as failure:
        print("search bench failed: %s" % failure, file=sys.stderr)
        return 1
    load_after = loadavg()

    reference = builds[0][0]
    print("page's search in WebKitGTK (probe build under Xvfb): %d program starts per build and search, %d batches of %d"
          " searches per query and start; ms per search as min / median / max over batches, page faults"
          " per search (median); ratios of medians, and of minimums" % (args.rounds, BATCHES, BATCH))
    print("load average (1, 5, 15 min) before %s, after %s" % (
        " ".join("%.2f" % x for x in load_before), " ".join("%.2f" % x for x in load_after)))
    for name, _ in builds:
        print("  %-4s %d entries" % (name, entries[name]))
    med = statistics.median
    for search_name in sources:
        label = "this tree's search" if search_name == "current" else "search of %s" % args.baseline
        print(label + ":")
        for query, filter_ in QUERIES:
            print('  "%s" under %s' % (query, filter_))
            ref = samples[reference][(search_name, query, filter_)]
            for name, _ in builds:
                got = samples[name][(search_name, query, filter_)]
                wall = [s["wall"] for s in got]
                cpu = [s["cpu"] for s in got]
                line = "    %-4s %6d matches  wall %7.2f / %7.2f / %7.2f   cpu %7.2f / %7.2f / %7.2f   faults %6.0f" % (
                    name, got[-1]["total"], min(wall), med(wall), max(wall), min(cpu), med(cpu), max(cpu),
                    med([s["faults"] for s in got]))
                if name != reference:
                    ref_cpu = [s["cpu"] for s in ref]
                    line += "   %s/%s: wall %.1fx, cpu %.1fx (min %.1fx)" % (
                        name, reference, med(wall) / med([s["wall"] for s in ref]), med(cpu) / med(ref_cpu),
                        min(cpu) / min(ref_cpu))
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
