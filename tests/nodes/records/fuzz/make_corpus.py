#!/usr/bin/python3
"""Writes the seed corpus of the event decoder fuzz target: one valid event per decoder, plus faulty ones."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent / "corpus"


def scope_v1(count, stored):
    head = struct.pack("<dIIII", 1e-6, 1, 2, 3, count)
    return bytes([0]) + head + b"\x01\x00" * stored


def scope_ext(version, enable, fmt, samplecount, stored_bytes):
    head = struct.pack("<QQd4s4sBB2x4s4s4fIIIQBBBBI", 1000000, 999000, 1e-6, bytes(enable), b"\x00" * 4, 1, 2,
                       b"\x00" * 4, b"\x00" * 4, 1.0, 1.0, 1.0, 1.0, 1, 2, 0, samplecount, 0, 1, 0, fmt,
                       samplecount)
    assert len(head) == 88
    if version == 3:
        head += struct.pack("<4dI", 0.0, 0.1, 0.2, 0.3, 1) + b"\x00" * (376 - 124)
    return bytes([version - 1]) + head + b"\x02" * stored_bytes


def block(number, total, offset, elements, flags=0, etype=0, extra=0, payload=None):
    head = struct.pack("<QIIQQIBBxxI", 1000, 0, number, total, offset, elements, flags, etype, extra)
    head += b"\x00" * (296 - len(head))
    data = payload if payload is not None else bytes(range(elements))
    record = head + data
    return struct.pack("<H", len(record)) + record


def main():
    HERE.mkdir(exist_ok=True)
    seeds = {
        "scope_v1_ok": scope_v1(8, 8),
        "scope_v1_short": scope_v1(1000, 3),
        "scope_v2_two_channels": scope_ext(2, [1, 1, 0, 0], 1, 4, 32),
        "scope_v2_short": scope_ext(2, [1, 0, 0, 0], 0, 5000, 10),
        "scope_v3_float": scope_ext(3, [1, 1, 1, 1], 2, 2, 32),
        "vector_single": bytes([3]) + block(0, 4, 0, 4),
        "vector_sequence": bytes([3]) + block(0, 6, 0, 2) + block(1, 6, 2, 2) + block(2, 6, 4, 2, flags=1),
        "vector_lost": bytes([3]) + block(0, 6, 0, 2) + block(2, 6, 4, 2) + block(1, 6, 2, 2),
        "vector_failed": bytes([3]) + block(0, 4, 0, 4, flags=2) + block(0, 2, 0, 2),
        "vector_long_header": bytes([3]) + block(0, 4, 0, 4, extra=0xFFFF),
        "vector_type_outside_enumeration": bytes([3]) + block(0, 4, 0, 4, etype=145),
        "fenwy_scope": bytes([4]) + block(0, 52, 0, 52, extra=12 | (0x01 << 16)),
    }
    for name, data in seeds.items():
        (HERE / name).write_bytes(data)


if __name__ == "__main__":
    main()
