#!/usr/bin/python3
"""Runs the session's polling benchmarks with interleaved repetitions and prints, per stream, the
session polling into node trees next to a plain socket read of the same stream: the medians of
samples per second and of processor time per sample (the reading thread's), and the ratios of the
repetitions paired by their order, as median (lowest-highest); then the processor time of an idle
polling client against a blocking read. The machine's load is printed before and after.

    /usr/bin/python3 tests/session/polling_ratios.py build/tests/session/session_benchmarks [--runs 7]

Streams: "repeated stamps" and "advancing stamps" are backlogs read as fast as each reader can (the
rate ratio is the figure); "real time" is sent at 1 MSa/s, which both readers keep up with (the
processor time ratio is the figure). At real time a third line gives a plain read that keeps what it
reads over the span of one poll's samples, as a tree keeps them, against the session.

Then the same with the peer in a process of its own, as a data server always is: a backlog, real time,
and real time after the reader paused for two seconds (it drains, then keeps up). There each side's
processor time and page faults are its whole process's. --filter PeerProcess runs only those.
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from benchmark_ratios import iteration_entries  # noqa: E402

STREAMS = {"0": "repeated stamps (backlog)", "1": "advancing stamps (backlog)", "2": "real time"}


PROCESS_STREAMS = {"1": "backlog", "2": "real time", "3": "pause, then drain"}


def run(binary, runs, name_filter):
    return iteration_entries(binary, name_filter, runs)


def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--filter", default="Stream|Idle|Keeps", help="benchmarks to run (a regular expression)")
    args = parser.parse_args()
    load_before = os.getloadavg()[0]
    values = run(args.binary, args.runs, args.filter)
    print("machine load (1 min) before %.2f, after %.2f, %d cores; %d interleaved repetitions" %
          (load_before, os.getloadavg()[0], os.cpu_count(), args.runs))
    for size in ("1000", "50000"):
        for stream, label in STREAMS.items():
            session = values.get("BM_SessionPollsStreamIntoTrees/%s/%s" % (size, stream), [])
            plain = values.get("BM_PlainSocketReadsTheSameStream/%s/%s" % (size, stream), [])
            if not session or not plain:
                continue
            rates = [s["Msamples/s"] / p["Msamples/s"] for s, p in zip(session, plain)]
            cpus = [p["cpu_ns/sample"] / s["cpu_ns/sample"] for s, p in zip(session, plain) if s["cpu_ns/sample"]]
            print("%6s samples/message, %-27s session %7.2f MSa/s %6.1f ns/sample, plain %7.2f MSa/s %6.1f ns/sample;"
                  " session/plain rate %s, plain/session processor time %s" %
                  (size, label, statistics.median(s["Msamples/s"] for s in session),
                   statistics.median(s["cpu_ns/sample"] for s in session),
                   statistics.median(p["Msamples/s"] for p in plain), statistics.median(p["cpu_ns/sample"] for p in plain),
                   spread(rates), spread(cpus) if cpus else "-"))
            keeping = values.get("BM_PlainSocketKeepsWhatAPollHolds/%s/%s" % (size, stream), [])
            if keeping:
                kept = [k["cpu_ns/sample"] / s["cpu_ns/sample"] for s, k in zip(session, keeping) if s["cpu_ns/sample"]]
                print("%6s samples/message, %-27s plain keeping a poll's samples %6.1f ns/sample;"
                      " keeping/session processor time %s" %
                      (size, label, statistics.median(k["cpu_ns/sample"] for k in keeping),
                       spread(kept) if kept else "-"))
    for size in ("1000", "50000"):
        for stream, label in PROCESS_STREAMS.items():
            session = values.get("BM_SessionPollsStreamOfPeerProcess/%s/%s" % (size, stream), [])
            plain = values.get("BM_PlainSocketReadsStreamOfPeerProcess/%s/%s" % (size, stream), [])
            if not session or not plain:
                continue
            rates = [s["Msamples/s"] / p["Msamples/s"] for s, p in zip(session, plain)]
            cpus = [p["cpu_ns/sample"] / s["cpu_ns/sample"] for s, p in zip(session, plain) if s["cpu_ns/sample"]]
            print("%6s samples/message, peer process, %-17s session %7.2f MSa/s %6.1f ns/sample %7.1f faults/MSa,"
                  " plain %7.2f MSa/s %6.1f ns/sample %7.1f faults/MSa; session/plain rate %s,"
                  " plain/session processor time %s; faults/MSa session %s, plain %s" %
                  (size, label, statistics.median(s["Msamples/s"] for s in session),
                   statistics.median(s["cpu_ns/sample"] for s in session),
                   statistics.median(s["faults/Msample"] for s in session),
                   statistics.median(p["Msamples/s"] for p in plain), statistics.median(p["cpu_ns/sample"] for p in plain),
                   statistics.median(p["faults/Msample"] for p in plain), spread(rates), spread(cpus) if cpus else "-",
                   spread([s["faults/Msample"] for s in session]), spread([p["faults/Msample"] for p in plain])))
    idle = values.get("BM_IdleSessionPolling", [])
    blocking = values.get("BM_IdleBlockingRead", [])
    if idle and blocking:
        ratios = [i["cpu_permille"] / b["cpu_permille"] for i, b in zip(idle, blocking) if b["cpu_permille"]]
        print("idle polling client %.3f permille of a core, blocking read %.3f; ratio %s" %
              (statistics.median(i["cpu_permille"] for i in idle), statistics.median(b["cpu_permille"] for b in blocking),
               spread(ratios) if ratios else "-"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
