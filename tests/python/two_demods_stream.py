#!/usr/bin/python3
"""Two demodulators streaming at a high rate from the simulated data server, polled through
qvDAQServer for a while: reports the samples per second that arrived, every gap in the time stamps,
the server's send backlog over time and the processor time of the client and of the server.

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


def session_state(sim):
    newest = max(sim.control(cmd="sessions")["sessions"], key=lambda s: s["id"])
    return newest["backlogBytes"], newest["streamMessages"]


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
                backlog.append(session_state(sim)[0])
                next_probe += 1.0
        elapsed = time.monotonic() - start
        client_cpu = time.process_time() - client_start
        server_cpu = process_seconds(sim.proc.pid) - server_start
        # No unsubscribing: behind a grown backlog its reply could come too late; closing ends all.
        del daq
    print("%d demodulators at %.0f Sa/s for %.1f s (%d samples per message)" %
          (args.demods, args.rate, elapsed, args.samples_per_message))
    for path in paths:
        print("  %s: %.3f MSa/s arrived, %d gaps" % (path, count[path] / elapsed / 1e6, gaps[path]))
    head, tail = backlog[:5], backlog[-5:]
    print("  server backlog (bytes, once a second): first %s, last %s, max %d; median of first 5 %d, of last 5 %d" %
          (head, tail, max(backlog), statistics.median(head), statistics.median(tail)))
    print("  processor time: client %.2f cores, server %.2f cores" % (client_cpu / elapsed, server_cpu / elapsed))
    return 0 if all(g == 0 for g in gaps.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
