"""Writes the seed corpus of the resampler fuzz target: a grid head and little-endian time stamps."""
import pathlib
import struct

HERE = pathlib.Path(__file__).parent / "corpus"


def seed(name, start_high, shift, step, cols, flags, stamps):
    head = struct.pack("<Q", start_high << 32) + bytes([shift, step, cols, flags])
    (HERE / name).write_bytes(head + b"".join(struct.pack("<Q", t & (2**64 - 1)) for t in stamps))


HERE.mkdir(exist_ok=True)
# On the lattice (start 1 << 32 + 0, step 16): exact assignment.
seed("lattice", 1, 0, 16, 16, 0x01, [(1 << 32) + 16 * i for i in range(20)])
# Ten samples per step: box-car means.
seed("dense", 1, 0, 100, 8, 0x20, [(1 << 32) + 10 * i + 3 for i in range(120)])
# Sparse and across chunks (a stamp ending in 0 starts a chunk), linear mode.
seed("sparse_chunks", 1, 0, 10, 12, 0x10, [(1 << 32) + t for t in (1, 33, 65, 96, 129, 160)])
# Time stamps going back and across the wrap; step 0.
seed("wrap_step0", 0xFFFFFFFF, 0, 0, 4, 0x05, [2**64 - 20, 2**64 - 3, 5, 1, 2**64 - 50])
seed("wrap", 0xFFFFFFFF, 0, 7, 10, 0x30, [2**64 - 40 + 9 * i for i in range(12)])
