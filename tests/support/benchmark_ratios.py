#!/usr/bin/python3
"""Runs a Google benchmark binary with interleaved repetitions and prints, for each pair of
benchmarks, the median throughput of each and the ratio of the first to the second with its spread
(the lowest and highest ratio of repetitions paired by their order).

    /usr/bin/python3 tests/support/benchmark_ratios.py BINARY NAME:REFERENCE [NAME:REFERENCE ...] [--runs 9] [--paired]

By default one process runs every repetition, all of them in a random order. With --paired each
repetition is a round in a process of its own that runs every named benchmark once, in a random
order: the two sides of a ratio are measured next to each other, in processes that start alike, and
each round's ratio is a real pair however the machine's speed drifts between rounds (benchmarks
whose first run in a process differs from the later ones warm up on their own in this mode).

Throughput is items_per_second where the benchmark sets it, else the inverse of the real time. The
machine's load (one-minute average, and the processors) is printed before and after the runs.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys


# Google benchmark appends "/iterations:N", "/manual_time" and "/real_time" to the names of benchmarks
# run with a fixed iteration count, timed by hand or on the wall clock; callers name them without.
SUFFIX = "(/iterations:[0-9]+)?(/manual_time|/real_time)?"


def iteration_entries(binary, name_filter, repetitions):
    """The JSON entries of every repetition of the benchmarks that match `name_filter`, run in a random
    order in one process, by benchmark name without its suffixes; failed runs are left out."""
    out = subprocess.run([binary, "--benchmark_filter=" + name_filter, "--benchmark_repetitions=%d" % repetitions,
                          "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    entries = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            continue
        entries.setdefault(re.sub(SUFFIX + "$", "", entry["run_name"]), []).append(entry)
    return entries


def run(binary, names, runs, paired):
    """The throughputs of the named benchmarks, one dictionary per repetition."""
    pattern = "^(" + "|".join(re.escape(n) for n in sorted(set(names))) + ")" + SUFFIX + "$"

    def measure(repetitions):
        return {name: [e.get("items_per_second") or 1.0 / e["real_time"] for e in entries]
                for name, entries in iteration_entries(binary, pattern, repetitions).items()}

    if paired:
        return [{name: v[0] for name, v in measure(1).items()} for _ in range(runs)]
    values = measure(runs)
    return [{name: v[k] for name, v in values.items() if k < len(v)} for k in range(runs)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("pairs", nargs="+", help="NAME:REFERENCE")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--paired", action="store_true", help="each repetition a process of its own")
    args = parser.parse_args()
    pairs = [p.split(":", 1) for p in args.pairs]
    load_before = os.getloadavg()[0]
    rounds = run(args.binary, [n for pair in pairs for n in pair], args.runs, args.paired)
    print("load %.1f before, %.1f after, %d processors" % (load_before, os.getloadavg()[0], os.cpu_count()))
    for name, reference in pairs:
        paired = [(r[name], r[reference]) for r in rounds if name in r and reference in r]
        if not paired:
            print("missing results for %s or %s" % (name, reference))
            continue
        a, b = [x for x, _ in paired], [y for _, y in paired]
        ratios = sorted(x / y for x, y in paired)
        print("%s: median %.4g/s; %s: median %.4g/s; ratio %.3f (spread %.3f ... %.3f, %d runs)"
              % (name, statistics.median(a), reference, statistics.median(b),
                 statistics.median(a) / statistics.median(b), ratios[0], ratios[-1], len(ratios)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
