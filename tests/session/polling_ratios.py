#!/usr/bin/python3
"""Runs the session's polling benchmarks and prints the medians side by side as ratios: samples per
second of the session polling a stream into node trees against a plain socket read of the same
stream, and the processor time of an idle polling client against a blocking read.

    /usr/bin/python3 tests/session/polling_ratios.py build/tests/session/session_benchmarks [--runs 5]
"""
import argparse
import json
import statistics
import subprocess
import sys


def run(binary, runs):
    out = subprocess.run([binary, "--benchmark_filter=Stream|Idle", "--benchmark_repetitions=%d" % runs,
                          "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    values = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            continue
        name = entry["run_name"].replace("/manual_time", "").replace("/iterations:1", "")
        value = entry.get("Msamples/s", entry.get("cpu_permille"))
        values.setdefault(name, []).append(value)
    return {name: (statistics.median(v), len(v)) for name, v in values.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    medians = run(args.binary, args.runs)
    for name, (value, count) in sorted(medians.items()):
        print("%-50s %10.4f  (median of %d)" % (name, value, count))
    for size in ("1000", "50000"):
        session = medians.get("BM_SessionPollsStreamIntoTrees/" + size)
        plain = medians.get("BM_PlainSocketReadsTheSameStream/" + size)
        if session and plain:
            print("session poll / plain socket read, %s samples per message: %.2f" % (size, session[0] / plain[0]))
    idle = medians.get("BM_IdleSessionPolling")
    blocking = medians.get("BM_IdleBlockingRead")
    if idle and blocking:
        print("idle polling client / blocking read, processor time: %.2f" % (idle[0] / blocking[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
