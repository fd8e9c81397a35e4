#!/usr/bin/python3
"""A demodulator streaming from the simulated data server while its reader pauses without polling for
longer than 10 s, at several rates: after the pause one getDouble, then poll(0.1). Reports, per rate,
the span of samples that poll returns (time stamps, and how far its first sample lies before the
getDouble's answer), the client's resident memory before the pause, after the call and after the poll,
and whether the log said "No poll within 10 sec." once.

Run by hand (not a test: it waits out the real pauses):

    VEXAL_BUILD_DIR=build /usr/bin/python3 tests/python/pause_backlog.py [--pause 12.5] [--rates 1e3,1e4,5e4,2e5]
"""
import argparse
import os
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("VEXAL_BUILD_DIR", os.path.join(HERE, "..", "..", "build")), "python"))
sys.path.insert(0, os.path.join(HERE, "..", "simserver"))

import vexal.qvPython as qv  # noqa: E402
from sim_process import SimProcess  # noqa: E402

DEVICE = "dev1234"
PATH = "/%s/demods/0/sample" % DEVICE
RATE_PATH = "/%s/demods/0/rate" % DEVICE
CLOCKBASE = 60e6


def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGESIZE") / 2**20


def warnings(log_dir):
    """How often the log folder's files say that pending data was dropped."""
    count = 0
    for name in os.listdir(log_dir):
        with open(os.path.join(log_dir, name), errors="replace") as log:
            count += log.read().count("No poll within 10 sec.")
    return count


def one_rate(sim, rate, pause, log_dir):
    sim.control(cmd="set", path=RATE_PATH, value=rate)
    daq = qv.qvDAQServer("127.0.0.1", sim.port, 6)
    daq.setDebugLogpath(log_dir)
    daq.setDebugLevelFile(4)
    daq.subscribe(PATH)
    daq.poll(0.2, 10, flat=True)
    before = resident_mb()
    warned = warnings(log_dir)
    time.sleep(pause)
    daq.getDouble(RATE_PATH)
    answered = sim.control(cmd="clock")["ticks"]
    after_call = resident_mb()
    data = daq.poll(0.1, 10, flat=True)
    after_poll = resident_mb()
    warned = warnings(log_dir) - warned
    ts = np.asarray(data[PATH]["timestamp"], dtype=np.int64) if PATH in data else np.zeros(0, dtype=np.int64)
    daq.unsubscribe(PATH)
    del daq
    span = (ts[-1] - ts[0]) / CLOCKBASE if len(ts) else 0.0
    before_answer = (answered - ts[0]) / CLOCKBASE if len(ts) else 0.0
    return len(ts), span, before_answer, before, after_call, after_poll, warned


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pause", type=float, default=12.5)
    parser.add_argument("--rates", default="1e3,1e4,5e4,2e5")
    args = parser.parse_args()
    log_dir = tempfile.mkdtemp(prefix="pause_backlog_")
    with SimProcess("--devices", DEVICE) as sim:
        for rate in [float(r) for r in args.rates.split(",")]:
            count, span, before_answer, before, after_call, after_poll, warned = one_rate(sim, rate, args.pause,
                                                                                         log_dir)
            print("%8.0f Sa/s, pause %.1f s: poll(0.1) after the call returned %d samples, %.3f s, the first "
                  "%.3f s before the call's answer; resident %.0f MB before, %.0f MB after the call, %.0f MB after "
                  "the poll; %d warnings" % (rate, args.pause, count, span, before_answer, before, after_call,
                                            after_poll, warned))
    print("log folder:", log_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
