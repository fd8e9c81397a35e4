#!/usr/bin/python3
"""Runs a Google benchmark binary with interleaved repetitions and prints, for each pair of
benchmarks, the median throughput of each and the ratio of the first to the second with its spread
(the lowest and highest ratio of repetitions paired by their order).

    /usr/bin/python3 tests/support/benchmark_ratios.py BINARY NAME:REFERENCE [NAME:REFERENCE ...] [--runs 9]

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


def run(binary, names, runs):
    # Google benchmark appends "/iterations:N" and "/real_time" to the names of benchmarks run with a
    # fixed iteration count or on the wall clock; a pair names the benchmark without them.
    suffix = "(/iterations:[0-9]+)?(/real_time)?"
    pattern = "^(" + "|".join(re.escape(n) for n in sorted(set(names))) + ")" + suffix + "$"
    out = subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_repetitions=%d" % runs,
                          "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    values = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            continue
        name = re.sub(suffix + "$", "", entry["run_name"])
        throughput = entry.get("items_per_second") or 1.0 / entry["real_time"]
        values.setdefault(name, []).append(throughput)
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("pairs", nargs="+", help="NAME:REFERENCE")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    pairs = [p.split(":", 1) for p in args.pairs]
    load_before = os.getloadavg()[0]
    values = run(args.binary, [n for pair in pairs for n in pair], args.runs)
    print("load %.1f before, %.1f after, %d processors" % (load_before, os.getloadavg()[0], os.cpu_count()))
    for name, reference in pairs:
        a, b = values.get(name), values.get(reference)
        if not a or not b:
            print("missing results for %s or %s" % (name, reference))
            continue
        ratios = sorted(x / y for x, y in zip(a, b))
        print("%s: median %.4g/s; %s: median %.4g/s; ratio %.3f (spread %.3f ... %.3f, %d runs)"
              % (name, statistics.median(a), reference, statistics.median(b),
                 statistics.median(a) / statistics.median(b), ratios[0], ratios[-1], len(ratios)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
