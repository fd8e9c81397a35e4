#!/usr/bin/python3
"""Writes the seed corpus of the zoom FFT calculation's fuzz target."""
import math
import pathlib
import struct

HERE = pathlib.Path(__file__).parent / "corpus"


def demods(n, start=0, step=100, tone=0.05):
    return b"".join(struct.pack("<Q4dII2d", 1000 + start + step * i, math.cos(tone * i), math.sin(tone * i),
                                1e5 + i, 0.0, 0, 0, 0.0, 0.0) for i in range(n))


def main():
    HERE.mkdir(exist_ok=True)
    seeds = {
        # bit, mode, window, overlap | absolute, cut (in quarter records), extra count | order << 4
        "complex_refinement": bytes([6, 0, 1, 50, 160, 0x10]) + demods(300),
        "amplitude_absolute": bytes([5, 1, 0, 0x80 | 25, 64, 0x20]) + demods(200),
        "phase_wraps": bytes([5, 2, 3, 0, 128, 0x10]) + demods(200, tone=2.9),
        "frequency": bytes([4, 3, 16, 0, 64, 0x30]) + demods(100),
        "phase_derivative": bytes([6, 4, 18, 10, 200, 0x10]) + demods(300),
        "gap": bytes([4, 0, 0, 0, 40, 0x10]) + demods(30) + demods(30, start=99999),
        "count_beyond_data": bytes([4, 0, 0, 0, 40, 0x13]) + demods(60),
        "bad_mode": bytes([4, 5, 0, 0, 64, 0x10]) + demods(64),
        "bad_window": bytes([4, 0, 7, 0, 64, 0x10]) + demods(64),
        "equal_timestamps": bytes([4, 0, 0, 0, 64, 0x10]) + demods(64, step=0),
        "bad_order": bytes([4, 0, 1, 0, 64, 0x70]) + demods(64),
    }
    for name, data in seeds.items():
        (HERE / name).write_bytes(data)


if __name__ == "__main__":
    main()
