#!/usr/bin/python3
"""Two demodulators streaming at a high rate from the simulated data server, polled through
qvDAQServer for a while: reports the samples per second that arrived, every gap in the time stamps,
the server's backlog over time (bytes queued for the client plus the samples its clock owes, at
their record size) and the processor time of the client and of the server, with the machine's load.
It passes (exit status 0) when no sample is missing and the backlog stays flat: the median of the
last five seconds no more than that of the first five plus 8 MiB.

Run by hand (not a test: it takes its time and depends on the machine):

    VEXAL_BUILD_DIR=build /usr/bin/python3 tests/python/two_demods_stream.py [--seconds 30] [--rate 1e6]
"""
import argparse
import os
import statistics
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("VEXAL_BUILD_DIR", os.path.join(HERE, "..", "..", "build")), "python"))
sys.path.insert(0, os.path.join(HERE, "..", "simserver"))

import vexal.qvPython as qv  # noqa: E402
from sim_process import SimProcess  # noqa: E402

DEVICE = "dev1234"
CLOCKBASE = 60e6


def process_seconds(pid):
    """User and system processor seconds of a process so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


RECORD_BYTES = 64
FLAT_MARGIN = 8 << 20


def session_backlog(sim):
    """Bytes queued for the newest session (the client is behind) and the samples the server still owes
    it, in bytes (the server is behind)."""
    newest = max(sim.control(cmd="sessions")["sessions"], key=lambda s: s["id"])
    return newest["backlogBytes"], RECORD_BYTES * newest["owedSamples"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--rate", type=float, default=1e6)
    parser.add_argument("--demods", type=int, default=2)
    parser.add_argument("--samples-per-message", type=int, default=1000)
    args = parser.parse_args()
    paths = ["/%s/demods/%d/sample" % (DEVICE, d) for d in range(args.demods)]
    dt = int(round(CLOCKBASE / args.rate))
    with SimProcess("--devices", DEVICE, "--knob", "max_samples_per_message=%d" % args.samples_per_message) as sim:
        for d in range(args.demods):
            sim.control(cmd="set", path="/%s/demods/%d/rate" % (DEVICE, d), value=args.rate)
        daq = qv.qvDAQServer("127.0.0.1", sim.port, 6)
        for path in paths:
            daq.subscribe(path)
        last = {path: None for path in paths}
        count = {path: 0 for path in paths}
        gaps = {path: 0 for path in paths}
        backlog = []
        queued_owed = []
        load_before = os.getloadavg()
        client_start, server_start = time.process_time(), process_seconds(sim.proc.pid)
        start = next_probe = time.monotonic()
        while time.monotonic() - start < args.seconds:
            data = daq.poll(0.1, 10, flat=True)
            for path in paths:
                if path not in data:
                    continue
                ts = np.asarray(data[path]["timestamp"], dtype=np.int64)
                if len(ts) == 0:
                    continue
                steps = np.diff(ts) if last[path] is None else np.diff(np.concatenate(([last[path]], ts)))
                gaps[path] += int(np.count_nonzero(steps != dt))
                last[path] = int(ts[-1])
                count[path] += len(ts)
            if time.monotonic() >= next_probe:
                queued, owed = session_backlog(sim)
                backlog.append(queued + owed)
                queued_owed.append((queued, owed))
                next_probe += 1.0
        elapsed = time.monotonic() - start
        client_cpu = time.process_time() - client_start
        server_cpu = process_seconds(sim.proc.pid) - server_start
        load_after = os.getloadavg()
        # No unsubscribing: behind a grown backlog its reply could come too late; closing ends all.
        del daq
    print("%d demodulators at %.0f Sa/s for %.1f s (%d samples per message)" %
          (args.demods, args.rate, elapsed, args.samples_per_message))
    for path in paths:
        print("  %s: %.3f MSa/s arrived, %d gaps" % (path, count[path] / elapsed / 1e6, gaps[path]))
    head, tail = backlog[:5], backlog[-5:]
    print("  server backlog (bytes, once a second): first %s, last %s, max %d; median of first 5 %d, of last 5 %d" %
          (head, tail, max(backlog), statistics.median(head), statistics.median(tail)))
    print("  of which queued for the client, owed by the server's clock (last 5): %s" % queued_owed[-5:])
    flat = statistics.median(tail) <= statistics.median(head) + FLAT_MARGIN
    print("  backlog flat: %s; gaps: %d" % ("yes" if flat else "no", sum(gaps.values())))
    print("  processor time: client %.2f cores, server %.2f cores" % (client_cpu / elapsed, server_cpu / elapsed))
    print("  machine load (1 min average) before %.2f, after %.2f on %d cores" %
          (load_before[0], load_after[0], os.cpu_count()))
    return 0 if flat and all(g == 0 for g in gaps.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
