#!/usr/bin/env python3
"""Writes the seed corpora of the handshake and reply fuzz targets (handshake-corpus/, replies-corpus/).

Handshake inputs: API level selector, receive size, the greeting line with its line feed, then the
server's byte stream. Reply inputs: settings (bits 0-2 level, bits 3-6 receive size, bit 7 legacy
server), the number of requests less one, one byte per request, then the server's stream after its
hello. Requests are numbered from 1, as the connection numbers them."""
import os
import random
import struct
import sys

from make_corpus import HERE, header, node_data, plain, vector_frame

CURRENT = b'qvDataServer V22.02 revision 220226577, Simulated data server\r\n'
LEGACY = b'qvServer V14.02 revision 43100\r\n'
HELLO = plain(1, 0, struct.pack('<HHH', 22, 2, 26577))
PATH = '/dev1234/demods/0/rate'


def u32(value):
    return struct.pack('<I', value)


def status(ref, code, text=b''):
    return plain(16, ref, struct.pack('<H', code) + (struct.pack('<I', len(text)) + text if text else b''))


def value(ref, value_type, data, path=PATH, count=1):
    return plain(6, ref, u32(1)) + plain(15, ref, node_data(value_type, count, path, data))


def demod(ts):
    return struct.pack('<Q', ts) + struct.pack('<7d', 0.5, -0.25, 1e5, 0.1, 0, 0, 0)[:48] + bytes(8)


HANDSHAKES = {
    'current_6': (4, 3, CURRENT + HELLO),
    'current_1': (1, 63, CURRENT + HELLO + plain(27, 1)),
    'current_sync': (2, 0, CURRENT + HELLO + plain(27, 1)),
    'legacy_1': (1, 7, LEGACY + HELLO + plain(3, 1, b'dev1234\0')),
    'legacy_refused_level': (3, 7, LEGACY + HELLO),
    'old_server': (4, 63, b'qvDataServer V10.02 revision 100\n' + HELLO),
    'status_instead_of_hello': (4, 63, CURRENT + status(0, 0x8003, b'refused')),
    'no_hello': (4, 63, CURRENT),
    'unknown_banner': (4, 63, b'HTTP/1.1 400 Bad Request\r\n'),
    'revision_overflow': (4, 63, b'qvDataServer V22.02 revision 99999999999\n' + HELLO),
    # A hello announcing 2 GiB, then zeros; node data announcing nearly 4 GiB after the hello.
    'hello_flood': (4, 63, CURRENT + header(1, 0x80000000, 0) + bytes(4096)),
    'announced_node_data': (4, 63, CURRENT + HELLO + header(15, 0xFFFFFFF0, 0) + bytes(8)),
}

REPLIES = {
    'list': (0, plain(3, 1, b'/dev1234/demods\n/dev1234/sigouts\0')),
    'list_json': (1, plain(36, 1, b'{"/dev1234/demods/0/rate": {"Type": "Double"}}\0')),
    'get_integer': (2, value(1, 33, struct.pack('<Qq', 7, -5))),
    'get_double': (3, value(1, 1, struct.pack('<d', 1.5))),
    'get_complex': (4, value(1, 34, struct.pack('<Qdd', 7, 1.0, -1.0))),
    'get_bytes': (5, value(1, 38, struct.pack('<QI', 7, 3) + b'abc')),
    'get_nodes': (6, plain(38, 1, u32(2)) + plain(15, 1, node_data(1, 1, PATH, struct.pack('<d', 2.0)))
                  + plain(15, 1, node_data(3, 2, '/dev1234/demods/0/sample', demod(10) + demod(20)))
                  + plain(15, 1, node_data(67, 1, '/dev1234/demods/0/vec',
                                           vector_frame(7, [2, 1, 5, 64, 0, 4, 0, 0], bytes(48))))
                  + status(1, 0x8003, b'/dev1234/demods/0/bad') + plain(39, 1)),
    'get_sample': (7, value(1, 3, demod(100), '/dev1234/demods/0/sample')),
    'set_double': (8, plain(10, 1, u32(1)) + plain(15, 1, node_data(1, 1, PATH, struct.pack('<d', 1.25)))),
    'set_integer_refused': (9, status(1, 0x8013, b'read only')),
    'set_complex': (10, plain(10, 1, u32(1)) + plain(15, 1, node_data(34, 1, PATH, struct.pack('<Qdd', 1, 1.0, -1.0)))),
    'set_bytes': (11, plain(10, 1, u32(1)) + plain(15, 1, node_data(2, 1, PATH, struct.pack('<q', 3)))),
    'set_vector': (12, plain(32, 1) * 3),
    'sync': (13, plain(27, 1)),
    'update_devices': (14, plain(18, 1)),
    'connect_device': (15, plain(23, 1)),
    'disconnect_device': (16, status(1, 0x8005)),
    'poll_events': (17, plain(15, 0, node_data(3, 2, '/dev1234/demods/0/sample', demod(10) + demod(20)))),
    # A block announced longer than what follows, while a get waits: its time-out ends the stream.
    'get_inside_cut_block': (3, plain(6, 1, u32(1)) + header(15, 4000000, 1) + bytes(100)),
    'stream_cut_before_reply': (3, header(15, 4000000, 0) + bytes(100) + value(1, 1, struct.pack('<d', 1.5))),
    # Vectors whose frames end before their total: the second of two frames missing, and a total of
    # 0xFFFFFFFF bytes in one frame.
    'get_nodes_vector_missing_frame': (6, plain(38, 1, u32(1)) + plain(15, 1, node_data(
        67, 1, '/dev1234/demods/0/vec', vector_frame(7, [2, 0, 5, 64, 0, 0, 0, 0], bytes(32)))) + plain(39, 1)),
    'get_nodes_vector_huge_total': (6, plain(38, 1, u32(1)) + plain(15, 1, node_data(
        67, 1, '/dev1234/demods/0/vec', vector_frame(7, [1, 0, 5, 0xFFFFFFFF, 0, 0, 0, 0], bytes(64)))) + plain(39, 1)),
    'subscribe': (18, plain(12, 1) + plain(15, 0, node_data(1, 1, PATH, struct.pack('<d', 3.0)))),
    'end_transaction': (19, plain(51, 1)),
    'announced_node_data': (3, header(15, 0xFFFFFFF0, 0) + bytes(64)),
    # Random bytes and corrupted headers cut into a stream that a poll reads, and into a reply.
    'random_bytes': (17, plain(15, 0, node_data(1, 1, PATH, struct.pack('<d', 3.0))) + random.Random(1).randbytes(4096)),
    'announced_list': (0, header(3, 0xFFFFFFFF, 1) + bytes(64)),
    'announced_status': (3, header(16, 0xFFFFFFFF, 1) + bytes(64)),
    'announced_type_200': (17, header(200, 0x80000000, 0) + bytes(64)),
    'hello_mid_stream': (17, header(1, 0x80000000, 0) + bytes(64)),
    'unsolicited_before_reply': (3, b''.join(plain(10, 0xF000 + i, u32(1)) for i in range(100)) + status(0xF123, 5)
                                 + value(1, 1, struct.pack('<d', 1.5))),
}


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def main():
    for name, (level, step, stream) in HANDSHAKES.items():
        write(os.path.join(HERE, 'handshake-corpus'), name, bytes([level, step]) + stream)
    folder = os.path.join(HERE, 'replies-corpus')
    for name, (request, stream) in REPLIES.items():
        write(folder, name, bytes([4 | 0x38, 0, request]) + stream)
    # A request sequence on one connection, and the legacy server's write acknowledgements.
    write(folder, 'sequence', bytes([4 | 0x08, 3, 3, 0, 17, 13]) + value(1, 1, struct.pack('<d', 1.5))
          + plain(3, 2, b'a\nb\0') + plain(15, 0, node_data(2, 1, PATH, struct.pack('<q', 9))) + plain(27, 3))
    # A subscription, then polls of its data and of a path nobody subscribed.
    write(folder, 'subscribed_poll', bytes([4 | 0x38, 2, 18, 17, 17]) + plain(12, 1)
          + plain(15, 0, node_data(3, 2, '/dev1234/demods/0/sample', demod(10) + demod(20)))
          + plain(15, 0, node_data(3, 2, '/dev1234/demods/1/sample', demod(10) + demod(20))))
    # A subscribed stream in which a header announces 1,000,000 bytes that the stream's blocks fill, polled;
    # and a get that is never answered amid a stream whose receives end inside its blocks.
    stream = b''.join(plain(15, 0, node_data(3, 2, '/dev1234/demods/0/sample', demod(i) + demod(i + 1)))
                      for i in range(300))
    write(folder, 'phantom_in_polled_stream', bytes([4 | 0x38, 5, 18, 17, 17, 17, 17, 17]) + plain(12, 1)
          + stream[:1500] + header(15, 1000000, 0) + stream)
    write(folder, 'get_amid_busy_stream', bytes([4 | 0x38, 2, 18, 3, 17]) + plain(12, 1) + stream)
    # A read of many nodes that sends more nodes than it announced, and bare replies of reference 0.
    write(folder, 'get_nodes_beyond_count', bytes([4 | 0x38, 0, 6]) + plain(38, 1, u32(1))
          + b''.join(plain(15, 1, node_data(1, 1, PATH + '/' + str(i), struct.pack('<d', i))) for i in range(3))
          + plain(39, 1))
    write(folder, 'bare_replies_of_reference_0', bytes([4 | 0x38, 0, 3]) + plain(27, 0) * 100 + plain(18, 0) * 100
          + value(1, 1, struct.pack('<d', 1.5)))
    write(folder, 'legacy_set_bytes', bytes([0x80 | 0x38, 0, 11]) + plain(10, 1, u32(2))
          + plain(15, 1, node_data(2, 1, PATH, struct.pack('<q', 3))) * 2)
    return 0


if __name__ == '__main__':
    sys.exit(main())
