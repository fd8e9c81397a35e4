#!/usr/bin/python3
"""A Python session against a data server: sets and reads back demodulator settings, records one
second of demodulator samples and prints a short summary, then the session's command log.

    PYTHONPATH=build/python /usr/bin/python3 examples/python_session.py <host> <port> <device> [<log file>]
"""
import os
import sys
import tempfile

import numpy as np

import vexal.qvPython as qv


def main(host, port, device, log_file):
    daq = qv.qvDAQServer(host, port, 6)
    print("Connected to %s:%d at API level %d (qvPython %s)" % (host, port, daq.getConnectionAPILevel(),
                                                                qv.__version__))
    daq.logOn(0xFFFFFFFF, log_file)  # every command, as a Python script

    demod = "/%s/demods/0" % device
    # Two settings in one transaction, then read back one by one and as a tree.
    daq.set([(demod + "/rate", 2000.0), (demod + "/order", 4)])
    daq.setDouble(demod + "/timeconstant", 0.001)
    print("rate = %g Sa/s, order = %d, time constant = %g s" % (
        daq.getDouble(demod + "/rate"), daq.getInt(demod + "/order"), daq.getDouble(demod + "/timeconstant")))
    settings = daq.get(demod, True)
    print("%d settings below %s" % (len(settings), demod))

    sample_path = demod + "/sample"
    daq.sync()
    daq.subscribe(sample_path)
    data = daq.poll(1.0, 500, flat=True)
    daq.unsubscribe(sample_path)
    daq.logOff()

    samples = data.get(sample_path)
    if samples is None:
        print("no samples of %s arrived" % sample_path)
        return 1
    timestamps = samples["timestamp"]
    seconds_per_tick = daq.getDouble("/%s/system/properties/timebase" % device)
    span = (int(timestamps[-1]) - int(timestamps[0])) * seconds_per_tick
    r = np.hypot(samples["x"], samples["y"])
    print("%d samples of %s over %.3f s (%.0f Sa/s)" % (len(timestamps), sample_path, span,
                                                        (len(timestamps) - 1) / span if span > 0 else 0))
    print("R: mean %.6g V, min %.6g V, max %.6g V; frequency %g Hz; data loss: %s" % (
        r.mean(), r.min(), r.max(), samples["frequency"][-1], samples["time"]["dataloss"]))

    print("---- command log %s" % log_file)
    with open(log_file) as f:
        sys.stdout.write(f.read())
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    if len(sys.argv) == 5:
        log = sys.argv[4]
    else:
        # A file of this run's own, which the run prints with the log.
        handle, log = tempfile.mkstemp(prefix="python_session_log_", suffix=".py")
        os.close(handle)
    sys.exit(main(sys.argv[1], int(sys.argv[2]), sys.argv[3], log))
