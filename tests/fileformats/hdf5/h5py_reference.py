"""h5py writing the columns of demodulator samples as the HDF5 writer stores them (1-D, chunked by the
first write clamped to 100..100000 elements, unlimited, no filter), timing the file work only.

usage: h5py_reference.py one|series <directory>; prints the seconds spent writing.
       h5py_reference.py files <directory> <count>; writes <count> files of one save each, one after
       another (each removed after its time is taken), and prints the seconds of each file on a line,
       wall-clock and the process's processor time."""
import os
import sys
import time

import h5py
import numpy as np

GROUP = "/000/dev1234/demods/0/sample"


def columns(n, first=0):
    # Each column is made in place, with no temporary arrays: freeing hundreds of megabytes before the
    # first write would leave this process a memory state that the library's side does not have.
    def counting(dtype, offset=0.0, sign=1.0):
        column = np.arange(first, first + n, dtype=dtype)
        if sign != 1.0:
            np.multiply(column, sign, out=column)
        if offset:
            np.add(column, offset, out=column)
        return column
    return {
        "auxin0": counting(np.float64, 10.0), "auxin1": counting(np.float64, 20.0),
        "frequency": counting(np.float64, 1e6), "phase": counting(np.float64, 0.0, -1.0),
        "x": counting(np.float64, 0.25), "y": counting(np.float64, 0.5),
        "dio": np.full(n, 0xFFFFFFFF, dtype=np.uint64),
        "timestamp": np.arange(first + 1000, first + 1000 + n, dtype=np.uint64),
        "trigger": np.arange(first + 1, first + 1 + n, dtype=np.uint64),
    }


def chunk_length(n):
    return min(max(n, 100), 100000)


def write_one(path, n=10_000_000, data=None, processor=None):
    data = columns(n) if data is None else data
    processor_start = time.process_time()
    start = time.perf_counter()
    with h5py.File(path, "a") as f:
        group = f.require_group(GROUP)
        for name in sorted(data):
            group.create_dataset(name, data=data[name], chunks=(chunk_length(n),), maxshape=(None,))
    seconds = time.perf_counter() - start
    if processor is not None:
        processor.append(time.process_time() - processor_start)
    return seconds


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
        processor = []
        seconds = write_one(path, n, data, processor)
        os.remove(path)
        print(f"{seconds:.6f} {processor[0]:.6f}", flush=True)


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
