#!/usr/bin/python3
"""Writes the seed corpus of scope_assembly_fuzz: scope shots of several blocks (channel after
channel and interleaved, 16-bit, 32-bit and float) for every mode, and a quantum-analyzer vector in
two blocks. Each file: mode byte, value type selector, then events as 16-bit length and bytes."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def scope_event(block, last, fmt, channels, count, total, segment=0, segments=1, sequence=1):
    head = bytearray(376)
    struct.pack_into('<QQd', head, 0, 1000 + block * count * 10, 1000, 1e-8)
    for c in range(channels):
        head[24 + c] = 1
        struct.pack_into('<f', head, 44 + 4 * c, 0.5)
    struct.pack_into('<IIIQ', head, 60, sequence, segment, block, total)
    head[81] = 1 if last else 0
    head[83] = fmt
    struct.pack_into('<I', head, 84, count)
    struct.pack_into('<I', head, 120, segments)
    kind = fmt & 3
    code, size = ('h', 2) if kind == 0 else (('i', 4) if kind == 1 else ('f', 4))
    values = [(i * 37) % 200 - 100 for i in range(count * channels)]
    return bytes(head) + struct.pack('<%d%s' % (len(values), code), *values)


def shot(fmt, channels, per_block, blocks, segment=0, segments=1, sequence=1):
    total = per_block * blocks
    return [scope_event(b, b == blocks - 1, fmt, channels, per_block, total, segment, segments, sequence)
            for b in range(blocks)]


def vector_events():
    extra = bytearray(64)
    struct.pack_into('<QIIddQII', extra, 0, 5000, 8, 0, 0.25, 0.0, 4000, 2, 0)
    struct.pack_into('<I', extra, 48, 2)
    pairs = struct.pack('<16i', *range(16))
    stream = bytes(extra) + pairs
    words = len(stream) // 4
    events = []
    for number, (offset, count) in enumerate([(0, 20), (20, words - 20)]):
        head = bytearray(296)
        struct.pack_into('<QIIQQI', head, 0, 1000, 0, number, words, offset, count)
        head[36] = 1 if number == 1 else 0
        head[37] = 2
        struct.pack_into('<I', head, 40, (2 << 16) | 16)
        events.append(bytes(head) + stream[offset * 4:(offset + count) * 4])
    return events


def write(name, mode, kind, events):
    data = bytes([mode, kind]) + b''.join(struct.pack('<H', len(e)) + e for e in events)
    with open(os.path.join(HERE, 'corpus', name), 'wb') as f:
        f.write(data)


def main():
    os.makedirs(os.path.join(HERE, 'corpus'), exist_ok=True)
    for mode in range(4):
        write('three_blocks_mode%d' % mode, mode | 0x30, 0, shot(0, 1, 16, 3))
        write('interleaved_int32_mode%d' % mode, mode | 0x34, 0, shot(5, 2, 8, 2))
        write('float_segments_mode%d' % mode, mode | 0x30, 0,
              shot(2, 1, 8, 1, 0, 2) + shot(2, 1, 8, 1, 1, 2) + shot(6, 3, 4, 2, 0, 2, 2))
    write('lost_block', 1, 0, shot(4, 2, 8, 3)[0:1] + shot(4, 2, 8, 3)[2:])
    write('sequence_mismatch', 0, 0, shot(0, 1, 8, 2)[0:1] + shot(0, 1, 8, 2, sequence=9)[1:])
    write('api_level_four', 2, 1, shot(4, 2, 8, 2))
    write('vector_traces', 1, 2, vector_events())
    write('vector_spectrum', 3, 2, vector_events())
    return 0


if __name__ == '__main__':
    sys.exit(main())
