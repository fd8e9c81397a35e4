#!/usr/bin/python3
"""A frequency sweep with the sweeper module: sets it up, runs it while reporting its progress,
saves the result as an HDF5 file, reads the result and reads the file back with h5py.

    PYTHONPATH=build/python /usr/bin/python3 examples/python_sweeper.py <host> <port> <device> [<directory>]
"""
import glob
import os
import sys
import tempfile
import time

import h5py
import numpy as np

import vexal.qvPython as qv


def wait_until(condition, what, timeout=60.0):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise TimeoutError(what)
        time.sleep(0.05)


def main(host, port, device, directory):
    daq = qv.qvDAQServer(host, port, 6)
    sweeper = daq.sweep()
    sample = "/%s/demods/0/sample" % device

    # Ten oscillator frequencies from 1 kHz to 10 kHz, ten demodulator samples averaged at each.
    sweeper.set("device", device)
    sweeper.set("gridnode", "oscs/0/freq")
    sweeper.set("start", 1000.0)
    sweeper.set("stop", 10000.0)
    sweeper.set("samplecount", 10)
    sweeper.set("averaging/sample", 10)
    sweeper.subscribe(sample)

    sweeper.execute()
    shown = -1
    while not sweeper.finished():
        percent = int(sweeper.progress() * 100)
        if percent // 10 != shown // 10:
            print("progress %3d %%" % percent)
            shown = percent
        time.sleep(0.05)
    print("progress 100 %, sweep finished")

    # Saved before it is read: reading a finished sweep hands its result over to the reader. Every save
    # goes into a folder of its own (sweep_example_000, _001, ...): the new one is this save's.
    pattern = os.path.join(directory, "sweep_example_*", "sweep_example_*.h5")
    earlier = set(glob.glob(pattern))
    sweeper.set("save/directory", directory)
    sweeper.set("save/fileformat", "hdf5")
    sweeper.save("sweep_example")
    wait_until(lambda: sweeper.getInt("save/save") == 0, "the file was not written")

    result = sweeper.read(True)
    [[wave]] = result[sample]
    print("%d points of %s:" % (len(wave["grid"]), sample))
    for frequency, x, y, count in zip(wave["grid"], wave["x"], wave["y"], wave["count"]):
        print("  %8.1f Hz  R %.6g V  (%d samples)" % (frequency, np.hypot(x, y), count))

    [path] = set(glob.glob(pattern)) - earlier
    with h5py.File(path, "r") as f:
        group = f["000" + sample]
        same = all(np.array_equal(group[field][()], wave[field]) for field in ("grid", "x", "y", "count"))
        print("%s holds %d points, %s" % (path, len(group["grid"]), "the same as read" if same else "OTHER DATA"))
    sweeper.clear()
    return 0 if same else 1


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    target = sys.argv[4] if len(sys.argv) == 5 else tempfile.mkdtemp(prefix="sweep_example_")
    sys.exit(main(sys.argv[1], int(sys.argv[2]), sys.argv[3], target))
