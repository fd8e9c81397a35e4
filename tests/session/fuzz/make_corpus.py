#!/usr/bin/env python3
"""Writes the seed corpus of the session events fuzz target: poll flags (bits 0-3) and receive size
(bits 4-7), the number of operations less one, one byte per operation (0 poll, 1 poll one event,
2 poll into a tree, 3 read nodes, 4 demodulator sample, 5 DIO sample), then the server's byte
stream after its hello."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'connection', 'binmsg', 'fuzz'))
from make_corpus import header, node_data, plain, vector_frame  # noqa: E402

DETECT, FILL, ALIGN, THROW = 0x08, 0x01, 0x02, 0x04


def event(value_type, count, path, data):
    return plain(15, 0, node_data(value_type, count, path, data))


def demods(timestamps):
    return b''.join(struct.pack('<Q6d', ts, 0.5, -0.25, 1e5, 0.1, 0, 0) + bytes(8) for ts in timestamps)


def stamped(values, fmt='<Qd'):
    return b''.join(struct.pack(fmt, ts, v) for ts, v in values)


DEMOD = '/dev1234/demods/0/sample'
SEEDS = {
    'demod_gap': (DETECT | FILL, [0], event(3, 3, DEMOD, demods([100, 200, 300])) + event(3, 2, DEMOD, demods([600, 700]))),
    'demod_throw': (DETECT | THROW, [1, 0], event(3, 2, DEMOD, demods([100, 200])) + event(3, 2, DEMOD, demods([900, 1000]))),
    'demod_backwards': (DETECT | FILL, [2, 2], event(3, 2, DEMOD, demods([500, 600])) + event(3, 2, DEMOD, demods([100, 700]))),
    'aligned_streams': (ALIGN, [0], event(3, 2, DEMOD, demods([100, 200])) + event(3, 2, '/dev1234/demods/1/sample', demods([150, 250]))
                        + event(5, 1, '/dev1234/auxins/0/sample', struct.pack('<Qdd', 160, 1.0, 2.0))),
    'pid_stream': (DETECT | FILL, [0], event(32, 3, '/dev1234/pids/0/stream/value', stamped([(10, 1.0), (20, 2.0), (50, 3.0)]))),
    'scalars': (0, [0], event(1, 2, '/dev1234/demods/0/rate', struct.pack('<dd', 1.0, 2.0))
                + event(33, 1, '/dev1234/sigouts/0/on', struct.pack('<Qq', 5, 1))
                + event(34, 1, '/dev1234/demods/0/phase', struct.pack('<Qdd', 5, 1.0, 2.0))
                + event(38, 1, '/dev1234/features/devtype', struct.pack('<QI', 5, 7) + b'BRALOLI')
                + event(7, 1, '/dev1234/features/serial', struct.pack('<I', 7) + b'dev1234')),
    'vectors': (0, [0, 1], event(67, 1, '/dev1234/awgs/0/waveform/waves/0', vector_frame(7, [2, 1, 5, 64, 0, 4, 0, 0], bytes(48)))
                + event(67, 1, '/dev1234/awgs/0/waveform/descriptors', vector_frame(7, [1, 0, 6, 4, 0, 0, 0, 0], b'ab\0d'))
                + event(69, 1, '/dev1234/qachannels/0/generator/waveforms/0/wave', struct.pack('<QHHH', 1, 4, 3, 0))),
    'tree_changes': (0, [2], event(48, 2, '/qv/trees', struct.pack('<QI', 7, 1) + b'/dev1234/demods'.ljust(256, b'\0') * 0
                                   + struct.pack('<QI', 8, 0)) + event(16, 1, '/qv/trees', struct.pack('<I', 1) + bytes(256))),
    'async_reply': (0, [2], event(50, 1, '/dev1234/demods/0/rate', struct.pack('<QHHI', 7, 6, 0, 1))),
    'counter_trigger': (DETECT, [0], event(46, 2, '/dev1234/cnts/0/sample', struct.pack('<QiIQiI', 10, 1, 0, 20, 2, 0))
                        + event(47, 1, '/dev1234/triggers/streams/0/sample', bytes(32))),
    'get_nodes': (0, [3], plain(38, 1, struct.pack('<I', 2)) + plain(15, 1, node_data(1, 1, '/dev1234/demods/0/rate', struct.pack('<d', 2.0)))
                  + plain(15, 1, node_data(3, 1, DEMOD, demods([40]))) + plain(39, 1)),
    'get_sample': (0, [4], plain(6, 1, struct.pack('<I', 1)) + plain(15, 1, node_data(3, 1, DEMOD, demods([40])))),
    'get_dio': (0, [5], plain(6, 1, struct.pack('<I', 1)) + plain(15, 1, node_data(6, 1, '/dev1234/dios/0/input', struct.pack('<QII', 5, 3, 0)))),
    # Node data announcing nearly 4 GiB in the middle of a stream.
    'announced_node_data': (DETECT, [0, 0], event(3, 2, DEMOD, demods([100, 200])) + header(15, 0xFFFFFFF0, 0) + bytes(64)),
}


def main():
    folder = os.path.join(HERE, 'corpus')
    os.makedirs(folder, exist_ok=True)
    for name, (flags, operations, stream) in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(bytes([flags | 0x30, len(operations) - 1] + operations) + stream)
    return 0


if __name__ == '__main__':
    sys.exit(main())
