"""h5py writing the columns of demodulator samples as the HDF5 writer stores them (1-D, chunked by the
first write clamped to 100..100000 elements, unlimited, no filter), timing the file work only.

usage: h5py_reference.py one|series <directory>; prints the seconds spent writing.
       h5py_reference.py files <directory> <count>; writes <count> files of one save each, one after
       another (each removed after its time is taken), and prints the seconds of each file on a line."""
import os
import sys
import time

import h5py
import numpy as np

GROUP = "/000/dev1234/demods/0/sample"


def columns(n, first=0):
    k = np.arange(first, first + n, dtype=np.uint64)
    kd = k.astype(np.float64)
    return {
        "auxin0": 10.0 + kd, "auxin1": 20.0 + kd, "frequency": 1e6 + kd, "phase": -kd,
        "x": kd + 0.25, "y": kd + 0.5,
        "dio": np.full(n, 0xFFFFFFFF, dtype=np.uint64), "timestamp": 1000 + k, "trigger": k + 1,
    }


def chunk_length(n):
    return min(max(n, 100), 100000)


def write_one(path, n=10_000_000, data=None):
    data = columns(n) if data is None else data
    start = time.perf_counter()
    with h5py.File(path, "a") as f:
        group = f.require_group(GROUP)
        for name in sorted(data):
            group.create_dataset(name, data=data[name], chunks=(chunk_length(n),), maxshape=(None,))
    return time.perf_counter() - start


def write_series(path, saves=1000, n=10_000):
    data = columns(n)
    start = time.perf_counter()
    for _ in range(saves):
        with h5py.File(path, "a") as f:
            group = f.require_group(GROUP)
            for name in sorted(data):
                if name in group:
                    dataset = group[name]
                    old = dataset.shape[0]
                    dataset.resize((old + n,))
                    dataset[old:] = data[name]
                else:
                    group.create_dataset(name, data=data[name], chunks=(chunk_length(n),), maxshape=(None,))
    return time.perf_counter() - start


def write_files(directory, count, n=10_000_000):
    data = columns(n)
    for file in range(count):
        path = os.path.join(directory, "reference_%d.h5" % file)
        seconds = write_one(path, n, data)
        os.remove(path)
        print(f"{seconds:.6f}", flush=True)


def main():
    mode, directory = sys.argv[1], sys.argv[2]
    if mode == "files":
        write_files(directory, int(sys.argv[3]))
        return
    path = os.path.join(directory, "reference.h5")
    seconds = write_one(path) if mode == "one" else write_series(path)
    print(f"{seconds:.6f}")


if __name__ == "__main__":
    main()
