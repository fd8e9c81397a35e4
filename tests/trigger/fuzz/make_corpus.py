#!/usr/bin/python3
"""Writes the seed corpus of the trigger detectors' fuzz target: one input per detector kind."""
import math
import pathlib
import struct

HERE = pathlib.Path(__file__).parent / "corpus"

VALUE_TYPES = [1, 2, 3, 4, 5, 6, 8, 32, 33, 34, 35, 36, 46, 47, 67, 68]


def head(value_type, count, kind, edge=3, source=0, flags=0, limit=40):
    return bytes([VALUE_TYPES.index(value_type), count & 0xFF, count >> 8, kind - 1, edge - 1, source, flags, limit])


def demods(n):
    return b"".join(struct.pack("<Q4dII2d", 1000 + 10 * i, math.sin(i / 3), math.cos(i / 3), 1e5, 0.0, i & 7,
                                (i >> 1) & 4, 0.5, -0.5) for i in range(n))


def scope_v2_shot(dt, samples):
    """A shot of value type 35 with one enabled channel of 16-bit samples: its 88-byte head, then the samples."""
    shot_head = bytearray(88)
    struct.pack_into("<d", shot_head, 16, dt)
    shot_head[24] = 1
    struct.pack_into("<I", shot_head, 84, len(samples))
    return bytes(shot_head) + struct.pack(f"<{len(samples)}h", *samples)


def main():
    HERE.mkdir(exist_ok=True)
    seeds = {
        "demod_edge": head(3, 40, 1) + demods(40),
        "demod_pulse_filtered": head(3, 40, 3, edge=1, flags=16) + demods(40),
        "demod_tracking_pulse": head(3, 40, 7, flags=16 | 64) + demods(40),
        "demod_digital": head(3, 40, 2, source=8) + demods(40),
        "demod_hardware": head(3, 40, 6, source=9) + demods(40),
        "demod_findlevel_delay": head(3, 40, 4, flags=4 | 8) + demods(40),
        "count_beyond_data": head(3, 500, 1) + demods(3),
        "doubles_change": head(1, 6, 5) + struct.pack("<6d", 1, 2, 2, 1, 3, 0),
        "stamped_integers": head(33, 3, 1) + struct.pack("<QqQqQq", 1, -3, 2, 4, 3, -1),
        "counter_events": head(46, 4, 8, flags=0) + b"".join(struct.pack("<QiI", t, c, 4) for t, c in
                                                            [(1, 5), (2, 5), (3, 6), (4, 8)]),
        "trigger_stream": head(47, 2, 6) + struct.pack("<QQ5I", 1, 0, 0, 0, 0, 0, 0) + struct.pack("<QQ5I", 2, 0, 4, 0, 0, 0, 0),
        "dio": head(6, 3, 2) + b"".join(struct.pack("<QII", t, b, 0) for t, b in [(1, 1), (2, 5), (3, 7)]),
        "scope_old": head(4, 1, 1) + struct.pack("<dIIII", 1e-6, 0, 0, 0, 8) + struct.pack("<8h", -9, 9, -9, 9, -9, 9, -9, 9),
        "scope_old_count_beyond": head(4, 1, 1) + struct.pack("<dIIII", 1e-6, 0, 0, 0, 100000) + struct.pack("<2h", -9, 9),
        "scope_v2_short": head(35, 1, 1) + bytes(60),
        # Three shots with an edge each under a limit of none: each shot gives its first trigger.
        "scope_v2_shots_beyond_limit": head(35, 3, 1, limit=0) + scope_v2_shot(4e-6, [-100, 100, -100, 100]) * 3,
        "auxin_wrong_source": head(5, 2, 1, source=0) + struct.pack("<Q2dQ2d", 1, 0.0, 1.0, 2, 1.0, 0.0),
        "impedance": head(68, 2, 1, source=2) + struct.pack("<Q4dII4d", 1, 1, 1, 1e3, 0, 0, 0, 0, 0, 0, 0) * 2,
        "unknown_type": head(34, 1, 1) + bytes(24),
    }
    for name, data in seeds.items():
        (HERE / name).write_bytes(data)


if __name__ == "__main__":
    main()
