#!/usr/bin/env python3
"""Writes the seed corpus of the framing fuzz target: the first byte of each input chooses the
receive size, the rest is a stream of binary-protocol blocks (some deliberately malformed)."""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def header(msg_type, length, ref):
    return struct.pack('<HHIHH', msg_type, 0, length, ref, 0)


def plain(msg_type, ref, payload=b''):
    return header(msg_type, 12 + len(payload), ref) + payload


def with_path(msg_type, ref, path, payload=b''):
    p = path.encode()
    return header(msg_type, 14 + len(p) + len(payload), ref) + struct.pack('<H', len(p)) + p + payload


def node_data(value_type, count, path, value):
    p = path.encode()
    return struct.pack('<HIH', value_type, count, len(p)) + p + value


def vector_frame(ts, words, data):
    return struct.pack('<QH', ts, 32 + len(data)) + struct.pack('<8I', *words) + data


def scope_block(encoding, frame_size, frames, legacy=False):
    """A scope block message body: the block header, then whole frames."""
    head = struct.pack('<H', frame_size) if legacy else struct.pack('<HdH', encoding, 60e6, frame_size)
    return node_data(35, len(frames), '/dev1/scopes/0/wave', head + b''.join(frames))


def scope_frame(encoding, number, total, dwords, sequence=1, length=None, pre=0, last_ts=10 ** 6, rate=0,
                control=1, declared=None):
    """One frame: the 52-byte header (76 for encodings 5-7), then the data words."""
    length = length if length is not None else total * dwords
    trig = max(0, last_ts - ((length - pre - 1) << rate))
    head = struct.pack('<IIIHHIIffiIIQ', sequence | rate << 24, total | (control & 0xFF) << 24,
                       number | (control >> 8) << 24, 0, 0, trig & 0xFFFFFFFF, length, 1.0, 1.0, pre,
                       dwords if declared is None else declared, trig >> 32, last_ts)
    if encoding >= 5:
        head += struct.pack('<ddHHI', 0.5, -0.5, 2, 0x3021, 0)
    return head + bytes((i * 37) & 0xFF for i in range(4 * dwords))


def scope_shot(encoding, total, dwords, per_message, **kw):
    frames = [scope_frame(encoding, n, total, dwords, **kw) for n in range(total)]
    size = len(frames[0])
    return b''.join(plain(15, 0, scope_block(encoding, size, frames[i:i + per_message]))
                    for i in range(0, total, per_message))


SEEDS = {
    'hello_and_get': plain(1, 0, struct.pack('<HHH', 22, 2, 26577)) + plain(6, 1, b'\x01\0\0\0')
    + plain(15, 1, node_data(1, 1, '/dev1/a', struct.pack('<d', 1.5))),
    'path_blocks': with_path(4, 2, '/dev1234/demods/0/freq') + with_path(2, 3, '') + with_path(8, 4, '/x', b'12345678'),
    'demod_stream': b''.join(plain(15, 0, node_data(3, 2, '/dev1/demods/0/sample', bytes(range(128)))) for _ in range(4)),
    'vector_frames': plain(15, 0, node_data(67, 1, '/dev1/vec', vector_frame(7, [2, 1, 5, 64, 0, 4, 0, 0], bytes(48))))
    + plain(15, 0, node_data(67, 1, '/dev1/txt', vector_frame(7, [1, 0, 6, 4, 0, 0, 0, 0], b'ab\0d')))
    + plain(15, 0, node_data(69, 1, '/dev1/err', struct.pack('<QHHH', 1, 4, 3, 0)))
    + plain(15, 0, node_data(67, 1, '/dev1/bad', vector_frame(7, [1, 0, 2, 8, 0, 0x40000001, 0, 0], bytes(8)))),
    'bad_blocks': header(4, 13, 1) + b'\xab' + header(2, 18, 2) + b'\x05\0abcd' + header(15, 4, 3)
    + plain(16, 9, b'\x1c\x80\x03\0\0\0bad'),
    'status_and_lists': plain(16, 5, b'\x03\0') + plain(3, 6, b'/dev1/a\n/dev1/b\0') + plain(36, 7, b'{}\0'),
    'scope_shots': scope_shot(2, 4, 8, 2) + scope_shot(3, 3, 6, 1, sequence=2, pre=4) + scope_shot(5, 2, 6, 2, control=3)
    + scope_shot(1, 1, 6, 1, sequence=3) + scope_shot(7, 4, 6, 4, sequence=4, rate=3),
    'scope_faults': scope_shot(2, 4, 8, 1, declared=100) + scope_shot(4, 2, 8, 2)
    + plain(15, 0, scope_block(2, 52 + 32, [scope_frame(2, n, 4, 8, sequence=5) for n in (0, 1, 3)]))
    + plain(15, 0, scope_block(1, 116, [scope_frame(1, 0, 2, 16, sequence=6)], legacy=True))
    + scope_shot(2, 3, 8, 1, sequence=7, length=64, pre=200) + plain(15, 0, scope_block(0, 40, [bytes(40)]))
    + plain(15, 0, scope_block(6, 80, [bytes(40)])) + scope_shot(2, 4, 8, 2, sequence=8, rate=255),
    'long_path': plain(15, 0, node_data(1, 1, 'p' * 256, b'')) + plain(15, 0, node_data(1, 1, 'q' * 255, bytes(8))),
    # A block cut short: announced far longer than what follows before the input ends.
    'cut_block': plain(6, 1, b'\x01\0\0\0') + header(15, 4000000, 0) + bytes(100),
    'cut_header': plain(6, 1, b'\x01\0\0\0') + header(15, 40, 1)[:7],
    # Vectors missing frames: the second of two, and a total of 0xFFFFFFFF bytes in one frame.
    'vector_missing_frames': plain(15, 0, node_data(67, 1, '/dev1/vec', vector_frame(7, [2, 0, 5, 64, 0, 0, 0, 0],
                                                                                    bytes(32))))
    + plain(15, 0, node_data(67, 1, '/dev1/vec', vector_frame(8, [1, 0, 5, 0xFFFFFFFF, 0, 0, 0, 0], bytes(64)))),
    # Found by the fuzzers: node data announcing nearly 4 GiB (with receive size 64 the 21-byte input
    # 3f 0f000000 f0ffffff 00000000 0000000000000000).
    'announced_node_data': header(15, 0xFFFFFFF0, 0) + bytes(8),
    'announced_list': header(3, 0xFFFFFFF0, 1) + bytes(300) + plain(6, 2, b'\x01\0\0\0'),
    # A header announcing 1,000,000 bytes amid a stream that goes on and fills it, and a stream of blocks
    # whose receives end inside them: a reply's deadline would fall in a block, which is no reason to end.
    'phantom_in_stream': b''.join(plain(15, 0, node_data(3, 1, '/dev1/demods/0/sample', bytes([i]) * 64))
                                  for i in range(3)) + header(15, 1000000, 0)
    + b''.join(plain(15, 0, node_data(3, 1, '/dev1/demods/0/sample', bytes([i]) * 64)) for i in range(60)),
    # A block under way while the receiver looks at it now and then (in receives of 12 bytes, whose first byte
    # each moves the clock and says whether the time counts): two seconds in the middle, while the receiver's
    # full socket held the sender back, do not count; the time before and after them does.
    'held_back_inside_a_block': header(15, 1000000, 0) + b''.join(bytes([t]) + bytes(11) for t in (61, 200, 61, 61)),
    # A block whose first two kilobytes come at once and which then stops for 2.54 s: the bytes that came
    # early buy no time for the pause.
    'pause_after_a_quick_start': header(15, 1000000, 0) + (bytes([1]) + bytes(11)) * 170 + bytes([255]) + bytes(11)
    + (bytes([1]) + bytes(11)) * 4,
    'busy_stream': b''.join(plain(15, 0, node_data(3, 2, '/dev1/demods/0/sample', bytes([i]) * 128))
                            for i in range(40)),
    'bare_replies_of_reference_0': b''.join(plain(t, 0) for t in (27, 18, 39) * 50) + plain(6, 1, b'\x01\0\0\0'),
    'unsolicited_replies': b''.join(plain(27, 0xF000 + i) for i in range(200)) + plain(6, 1, b'\x01\0\0\0'),
    # Records enough to be offered a room: a stream, a reply between, a count that claims more, and
    # the next stream's block cut off.
    'records_in_rooms': b''.join(plain(15, 0, node_data(3, 66, '/dev1/demods/0/sample', bytes(range(64)) * 66))
                                 for _ in range(2)) + plain(6, 1, b'\x01\0\0\0')
    + plain(15, 0, node_data(3, 90, '/dev1/demods/0/sample', bytes(64) * 66))
    + plain(15, 0, node_data(3, 66, '/dev1/demods/1/sample', bytes(64) * 66))[:3000],
    # A backlog of a stream whose blocks follow a room in one receive: another path, another count and
    # a reply among them, the last block cut off.
    'records_following': b''.join(plain(15, 0, node_data(3, 70, '/dev1/demods/0/sample', bytes([i]) * 64 * 70))
                                  for i in range(5))
    + plain(15, 0, node_data(3, 70, '/dev1/demods/1/sample', bytes(64) * 70))
    + b''.join(plain(15, 0, node_data(3, 70, '/dev1/demods/0/sample', bytes([i]) * 64 * 70)) for i in range(3))
    + plain(15, 0, node_data(3, 80, '/dev1/demods/0/sample', bytes(64) * 80)) + plain(6, 1, b'\x01\0\0\0')
    + b''.join(plain(15, 0, node_data(3, 70, '/dev1/demods/0/sample', bytes([i]) * 64 * 70)) for i in range(4))[:-100],
}

STEPS = [0, 4, 11, 63]

# Streams as the client's socket takes them (the first byte's top bit): only the data server's messages,
# each no longer than its kind can be. Random bytes and corrupted headers cut into a stream of node data.
DEMODS = plain(15, 0, node_data(3, 2, '/dev1/demods/0/sample', bytes(range(128))))
CLIENT_SEEDS = {
    'client_random_bytes': DEMODS + random.Random(1).randbytes(4096) + DEMODS,
    'client_announced_list': DEMODS + header(3, 0xFFFFFFFF, 1) + bytes(300) + DEMODS,
    'client_announced_status': DEMODS + header(16, 0xFFFFFFFF, 1) + bytes(300) + DEMODS,
    'client_announced_type_200': DEMODS + header(200, 0x80000000, 0) + bytes(300) + DEMODS,
    'client_hello_mid_stream': DEMODS + header(1, 0x80000000, 0) + bytes(300) + DEMODS,
    'client_request_type': DEMODS + with_path(4, 2, '/dev1/demods/0/freq') + DEMODS,
    'client_replies': SEEDS['hello_and_get'] + SEEDS['status_and_lists'] + plain(27, 3) + with_path(39, 4, '', b'x')
    + DEMODS,
}


def main():
    out = os.path.join(HERE, 'corpus')
    os.makedirs(out, exist_ok=True)
    for name, stream in SEEDS.items():
        for step in STEPS:
            with open(os.path.join(out, f'{name}_{step + 1}'), 'wb') as f:
                f.write(bytes([step]) + stream)
    for name, stream in CLIENT_SEEDS.items():
        for step in STEPS:
            with open(os.path.join(out, f'{name}_{step + 1}'), 'wb') as f:
                f.write(bytes([0x80 | step]) + stream)
    return 0


if __name__ == '__main__':
    sys.exit(main())
