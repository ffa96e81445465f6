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
the system while searching). Every batch scans about the same number of entries whatever the
dictionary's size (ten times the searches for a tenth of the entries), so that the fixed cost of
asking the page and the engine's clock resolution weigh the same in every build's figures.
A walk of the records that reads the searched fields and searches nothing is timed the same way:
its ratio is what the memory alone does when the records outgrow the processor's caches.
With --baseline the search of that git revision is timed the same way, in pages of its own
started in turn with the current search's.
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
from program_test import Desktop, Failure, loaded_probe  # noqa: E402

# (query, filter): the queries of the issue ("a", a text found nowhere), a Burmese and a Karen
# text (Myanmar script has no case), and one filter that reads only the English field.
QUERIES = [("a", "all"), ("no such text", "all"), ("\u101e\u100a\u103a", "all"),
           ("\u1001\u1031\u102b", "karen"), ("no such text", "english")]
WARM_UP = 685_000      # entries scanned by each query before any batch is timed: the code reaches
                       # its top tier
BATCHES = 7            # timed batches of each query in each page
BATCH = 1_370_000      # entries scanned by a batch of back-to-back searches: 100 searches of 13,700
                       # entries, 10 of 137,000; a batch lasts well above the engine's clock resolution
WALK = "walk"          # the name of the records' walk among the searches of a page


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
# search function, for the asks that follow; and the walk, which reads what a search reads of every
# entry (each searched field, its length and its last code unit) and searches nothing. Its total
# counts the non-null fields. (The probe sends the script as one line: no // comments in it.)
SET_UP = """
const sources = %s;
const dictionary = await (await fetch('/dictionary.json')).json();
window.__searchBench = { dictionary, search: {} };
for (const [name, source] of Object.entries(sources)) {
  window.__searchBench.search[name] = new Function(`${source}; return pageSearch.search;`)();
}
let fields = 0, units = 0;
const read = (field) => {
  if (field === null) return;
  fields++;
  if (field.length > 0) units ^= field.charCodeAt(field.length - 1);
};
window.__searchBench.search[%s] = (records) => {
  fields = 0;
  for (let i = 0; i < records.length; i++) {
    const entry = records[i];
    read(entry.English);
    read(entry.Karen);
    read(entry.Burmese);
  }
  window.__searchBench.units = units;
  return { total: fields };
};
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
    entries = program.ask(SET_UP % (json.dumps(sources), json.dumps(WALK)))
    names = list(sources)
    # Searches in a batch: the same number of entries scanned in every build.
    count = max(1, round(BATCH / entries))
    warm_up = max(1, round(WARM_UP / entries))

    def batch(name, query, filter_, count):
        before, faults = cpu_ms(web), minor_faults(web)
        value = program.ask(BATCH_RUN % (json.dumps(name), count, json.dumps(query), json.dumps(filter_)))
        return value, cpu_ms(web) - before, minor_faults(web) - faults

    runs = [(name, query, filter_) for query, filter_ in QUERIES for name in names] + [(WALK, WALK, WALK)]
    for key in runs:
        batch(*key, warm_up)
    for _ in range(BATCHES):
        for key in runs:
            value, spent, faults = batch(*key, count)
            samples.setdefault(key, []).append(
                {"wall": value["ms"] / count, "cpu": spent / count, "faults": faults / count, "total": value["total"]})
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
                    with Desktop() as desktop, loaded_probe(desktop, binary, "a search bench page") as program:
                        entries[name] = measure_page(program, {search_name: source}, samples[name])
    except Failure as failure:
        print("search bench failed: %s" % failure, file=sys.stderr)
        return 1
    load_after = loadavg()

    reference = builds[0][0]
    print("page's search in WebKitGTK (probe build under Xvfb): %d program starts per build and search, %d batches"
          " per query and start, each scanning %d entries; ms per search as min / median / max over batches, page"
          " faults per search (median); ratios of medians, and of minimums" % (args.rounds, BATCHES, BATCH))
    print("load average (1, 5, 15 min) before %s, after %s" % (
        " ".join("%.2f" % x for x in load_before), " ".join("%.2f" % x for x in load_after)))
    for name, _ in builds:
        print("  %-4s %d entries" % (name, entries[name]))
    med = statistics.median
    sections = [("this tree's search" if search_name == "current" else "search of %s" % args.baseline,
                  [(search_name, query, filter_) for query, filter_ in QUERIES]) for search_name in sources]
    sections.append(("the records' walk alone, no search (what the memory does as the records outgrow the caches)",
                     [(WALK, WALK, WALK)]))
    for label, keys in sections:
        print(label + ":")
        for key in keys:
            if key[0] != WALK:
                print('  "%s" under %s' % key[1:])
            ref = samples[reference][key]
            for name, _ in builds:
                got = samples[name][key]
                wall = [s["wall"] for s in got]
                cpu = [s["cpu"] for s in got]
                counted = "fields" if key[0] == WALK else "matches"
                line = "    %-4s %6d %-7s  wall %7.2f / %7.2f / %7.2f   cpu %7.2f / %7.2f / %7.2f   faults %6.0f" % (
                    name, got[-1]["total"], counted, min(wall), med(wall), max(wall), min(cpu), med(cpu), max(cpu),
                    med([s["faults"] for s in got]))
                if name != reference:
                    ref_cpu = [s["cpu"] for s in ref]
                    line += "   %s/%s: wall %.2fx, cpu %.2fx (min %.2fx)" % (
                        name, reference, med(wall) / med([s["wall"] for s in ref]), med(cpu) / med(ref_cpu),
                        min(cpu) / min(ref_cpu))
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
