#!/usr/bin/python3
"""Result vectors per second that the quantum analyzer module takes into its history from 1, 4 and 16
subscribed result paths of the simulated data server, next to the vectors the server sent it.

    PYTHONPATH=build/python /usr/bin/python3 tests/modules/quantumanalyzer/qa_events_benchmark.py [--runs 5]

Each run records for a fixed wall time; the path counts are interleaved run by run. "sent" counts the
vector messages the server sent to the module's session, "lag" is how far the newest vector in the
history lies behind the server's clock at finish (a module that keeps up with every path lags by no
more than a clock step), and "in history" counts the distinct (path, time stamp) vectors the history
holds ("historylength" 0, so that no entry is dropped): a vector that a later one of its path replaces
before the next history update never reaches it. The machine's load average is printed. Medians over the runs are printed with their spread.
"""
import argparse
import gc
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "simserver"))

RECORD_SECONDS = 2.0


def one_run(q, sim, paths):
    daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
    module = daq.quantumAnalyzerModule()
    try:
        # The whole run stays in the history, which is read once at the end.
        module.set("historylength", 0)
        for n in range(paths):
            module.subscribe("/dev1234/qas/0/result/data/%d/wave" % n)
        before = {s["id"]: s["streamMessages"] for s in sim.control(cmd="sessions")["sessions"]}
        module.execute()
        time.sleep(RECORD_SECONDS)
        module.finish()
        now = sim.control(cmd="clock")
        after = sim.control(cmd="sessions")["sessions"]
        sent = max(s["streamMessages"] - before.get(s["id"], 0) for s in after)
        result = module.read(True)
        taken = set()
        for path, chunks in result.items():
            if not path.startswith("/dev1234/qas/"):
                continue
            for chunk in chunks:
                for record in chunk:
                    taken.add((path, record["timestamp"]))
        newest = max(ts for _, ts in taken)
        lag = (now["ticks"] - newest) / now["clockbase"]
        return len(taken) / RECORD_SECONDS, sent / RECORD_SECONDS, lag
    finally:
        module.clear()
        del module, daq
        gc.collect()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rate", type=float, default=2000.0, help="results per simulated second and path")
    args = parser.parse_args()
    import vexal.qvPython as q
    from sim_process import SimProcess

    figures = {1: [], 4: [], 16: []}
    with SimProcess("--devices", "dev1234", "--qa-results", "16", "--knob", "qa_result_rate=%g" % args.rate) as sim:
        for _ in range(args.runs):
            for paths in figures:
                figures[paths].append(one_run(q, sim, paths))
    print("load average (1, 5, 15 min): %.2f %.2f %.2f on %d processors" % (os.getloadavg() + (os.cpu_count(),)))
    for paths, runs in figures.items():
        taken, sent, lag = (sorted(r[k] for r in runs) for k in range(3))
        print("%2d paths: sent median %.0f/s (spread %.0f ... %.0f); lag median %.3f s (spread %.3f ... %.3f); "
              "in history median %.0f/s (spread %.0f ... %.0f); %d runs"
              % (paths, statistics.median(sent), sent[0], sent[-1], statistics.median(lag), lag[0], lag[-1],
                 statistics.median(taken), taken[0], taken[-1], len(runs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
