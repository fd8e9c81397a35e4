#!/usr/bin/python3
"""Saves of 10 million demodulator samples by the library's writer next to an independent writer of
the same columns, each side a whole process of its own, in interleaved pairs.

    /usr/bin/python3 save_pairs.py --build BUILD_DIR [--format mat|hdf5|both] [--pairs 7] [--files 4]
                                   [--folders /dev/shm /var/tmp]

MAT is compared with a small C program on libmatio, HDF5 with h5py (/usr/bin/python3). Every process
prepares its data first, then writes FILES files one after the other and prints the seconds of each
save; the first file (the process's first contact with the file system and with its writer) and the
steady state (the median of the files after it) are reported apart. The two sides of a pair run one
after the other, and the side that goes first changes from pair to pair. For each folder (a RAM file
system and a disk) it prints the median seconds of each side, the ratio library / independent writer
of the medians and the spread of the ratios of the pairs (lowest ... highest), with the machine's load
and its free memory: with little free (a page cache full of other files), long writes wait while the
system reclaims and compacts pages for the large blocks of the page cache, on both sides, most in a
process's first file and more for libmatio's whole-column writes. In a virtual machine that gives free
memory back to its host, a process's first file may also land in memory that is slow to touch for the
first time: the system's copy into the page cache then takes several times as long. The library's side,
whose records lie in huge pages, meets this on disk more often than libmatio's (3 to 4 times libmatio's
first file with 3 to 5 GiB free, 0.9 to 1.2 times with 7 GiB free, on the same machine).

The two sides do not promise the same durability: the library puts each file on the disk before it gets
its name by a rename, and the folder's entry after it (fsync of both), so that a completed save survives
a power cut; libmatio and h5py leave the bytes in the page cache and the file closed, for the system to
write out later. On a RAM file system the syncs cost nothing and a save's time is the work of the
processor and of the page cache; on a disk the library's time includes the device's writing of the file,
which the other side leaves to the system after its save has ended. Beside the wall-clock times it prints the processor time of each side's process during
its saves (all its threads): the library's HDF5 and MAT writers gather the next round of values on a second
thread while the current round is written, so they take more processor time than wall-clock time. The MAT
writers differ in their passes over memory: libmatio hands each column to the system in one write, whose copy
reads the column while it fills the page cache; the library gathers the columns out of the records, a round at
a time, into buffers that stay in the processor's caches, while the round before is written in aligned
stretches (one pass more over memory, beside the writes, and a cheaper copy).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
H5PY_REFERENCE = os.path.join(HERE, "..", "hdf5", "h5py_reference.py")


def sides(build, fmt, folder, files):
    library = [os.path.join(build, "tests", "fileformats", "savespeed", "library_save"), fmt, folder, str(files)]
    if fmt == "mat":
        reference = [os.path.join(build, "tests", "fileformats", "savespeed", "matio_save"), folder, str(files)]
        return library, reference, "libmatio"
    return library, ["/usr/bin/python3", H5PY_REFERENCE, "files", folder, str(files)], "h5py"


def run(command):
    """The (wall-clock, processor) seconds of each file the process wrote."""
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return [tuple(float(word) for word in line.split()) for line in out.splitlines() if line.strip()]


def free_memory_gib():
    """The memory the system holds free (MemFree)."""
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemFree:"):
                return int(line.split()[1]) / (1024 * 1024)
    return float("nan")


def summary(name, ours, theirs, reference):
    """Wall-clock medians, their ratio and its spread, then the processor time of each side beside them."""
    ratios = sorted(a[0] / b[0] for a, b in zip(ours, theirs))
    wall = [statistics.median(t[0] for t in side) for side in (ours, theirs)]
    processor = [statistics.median(t[1] for t in side) for side in (ours, theirs)]
    return ("  %-12s library %.3f s, %s %.3f s: ratio %.3f (spread %.3f ... %.3f, %d pairs);"
            " processor time %.3f s and %.3f s: ratio %.3f"
            % (name, wall[0], reference, wall[1], wall[0] / wall[1], ratios[0], ratios[-1], len(ratios),
               processor[0], processor[1], processor[0] / processor[1]))


def compare(build, fmt, folder, pairs, files):
    work = tempfile.mkdtemp(prefix="vexal_save_pairs_", dir=folder)
    try:
        library, reference, name = sides(build, fmt, work, files)
        first = {"library": [], "reference": []}
        steady = {"library": [], "reference": []}
        load_before = os.getloadavg()[0]
        for pair in range(pairs):
            order = [("library", library), ("reference", reference)]
            if pair % 2:
                order.reverse()
            for side, command in order:
                seconds = run(command)
                first[side].append(seconds[0])
                if len(seconds) > 1:
                    steady[side].append(tuple(statistics.median(t[k] for t in seconds[1:]) for k in range(2)))
        print("%s in %s (load %.1f before, %.1f after, %d processors, %.1f GiB memory free; %d pairs of processes,"
              " %d files each)" % (fmt.upper(), folder, load_before, os.getloadavg()[0], os.cpu_count(),
                                   free_memory_gib(), pairs, files))
        print(summary("first file", first["library"], first["reference"], name))
        if steady["library"]:
            print(summary("steady", steady["library"], steady["reference"], name))
        sys.stdout.flush()
    finally:
        for entry in os.listdir(work):
            path = os.path.join(work, entry)
            subprocess.run(["rm", "-rf", path], check=False)
        os.rmdir(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--format", choices=["mat", "hdf5", "both"], default="both")
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--files", type=int, default=4)
    parser.add_argument("--folders", nargs="+", default=["/dev/shm", "/var/tmp"])
    args = parser.parse_args()
    formats = ["mat", "hdf5"] if args.format == "both" else [args.format]
    for fmt in formats:
        for folder in args.folders:
            compare(args.build, fmt, folder, args.pairs, args.files)
    return 0


if __name__ == "__main__":
    sys.exit(main())
