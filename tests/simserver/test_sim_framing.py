"""Framing: the path rule on both directions, split and coalesced blocks, malformed input."""
import struct

import pytest

from qvsimlib.framing import (BLOCK_BELOW_HEADER, BLOCK_TOO_SHORT, ILLEGAL_PATH_LENGTH, PATHLESS_TYPES, BlockParser,
                              encode_block, is_path_bearing)
from sim_client import node_data


def hdr(msg_type, length, ref=0):
    return struct.pack('<HHIHH', msg_type, 0, length, ref, 0)


def test_pathless_types_are_exactly_the_listed_ones():
    assert PATHLESS_TYPES == {1, 3, 6, 10, 12, 14, 15, 16, 22, 23, 24, 25, 32, 36, 38, 50, 51}
    for t in range(0, 60):
        assert is_path_bearing(t, 12) is False
        assert is_path_bearing(t, 20) is (t not in PATHLESS_TYPES)


@pytest.mark.parametrize('data,expected,errors', [
    # A 12-byte block of a path-bearing type: no path, no payload.
    (hdr(4, 12, 3), [(4, 3, None, b'')], []),
    # Length 13 of type 4: error; the 13th byte starts the next header.
    (hdr(4, 13) + hdr(26, 12, 9), [(26, 9, None, b'')], [ILLEGAL_PATH_LENGTH]),
    # Type 2 with path length 5 and block length 18.
    (hdr(2, 18) + struct.pack('<H', 5) + b'abcd', [], [BLOCK_TOO_SHORT]),
    # Type 2 of length 14 with an empty path.
    (hdr(2, 14, 5) + struct.pack('<H', 0), [(2, 5, b'', b'')], []),
    # Type 15 of length 100 has no path: the 88 payload bytes follow the header.
    (hdr(15, 100, 1) + bytes(range(88)), [(15, 1, None, bytes(range(88)))], []),
    # Below the header size on a pathless type.
    (hdr(6, 8), [], [BLOCK_BELOW_HEADER]),
])
def test_parser_edge_cases(data, expected, errors):
    parser = BlockParser()
    got = [(m.type, m.ref, m.path, m.payload) for m in parser.feed(data)]
    assert got == expected
    assert parser.errors == errors


def test_block_too_short_resumes_after_the_path_length():
    parser = BlockParser()
    # The bytes after the path length are read as the next header, whatever the block claimed.
    msgs = parser.feed(hdr(2, 18) + struct.pack('<H', 5) + hdr(26, 12, 9))
    assert parser.errors == [BLOCK_TOO_SHORT]
    assert [(m.type, m.ref) for m in msgs] == [(26, 9)]


def stream_of_requests():
    c = b''
    c += encode_block(4, 1, path='/dev1234/demods/0/rate')
    c += encode_block(2, 2, struct.pack('<I', 7), path='/dev1234')
    c += encode_block(26, 3)
    c += encode_block(31, 4, struct.pack('<QQIB', 3, 0, 3, 5) + struct.pack('<3d', 1, 2, 3), path='/dev1234/x')
    c += encode_block(50, 0, b'\x00')
    c += encode_block(8, 5, struct.pack('<d', 2.5), path='/p' * 600)
    return c


def test_every_split_point_gives_the_same_messages():
    data = stream_of_requests()
    whole = [(m.type, m.ref, m.path, m.payload) for m in BlockParser().feed(data)]
    assert len(whole) == 6
    for cut in range(1, len(data)):
        parser = BlockParser()
        msgs = parser.feed(data[:cut]) + parser.feed(data[cut:])
        assert [(m.type, m.ref, m.path, m.payload) for m in msgs] == whole, cut
        assert parser.pending() == 0


def test_byte_by_byte_feeding():
    data = stream_of_requests()
    parser = BlockParser()
    msgs = []
    for i in range(len(data)):
        msgs += parser.feed(data[i:i + 1])
    assert [m.ref for m in msgs] == [1, 2, 3, 4, 0, 5]


def test_encode_refuses_a_path_bearing_payload_without_path():
    with pytest.raises(ValueError):
        encode_block(27, 1, b'\x00\x00')
    assert encode_block(27, 1) == hdr(27, 12, 1)


def test_requests_split_and_coalesced_on_the_wire(server, client):
    reqs = b''.join(client.block(4, ref, path='/dev1234/demods/0/rate') for ref in (10, 11, 12))
    # Header cut 5 + 7, then the rest in one write with further blocks.
    client.send_raw(reqs[:5])
    client.send_raw(reqs[5:12])
    client.send_raw(reqs[12:])
    for ref in (10, 11, 12):
        assert struct.unpack('<I', client.expect(6, ref)) == (1,)
        vt, count, path, value = node_data(client.expect(15, ref))
        assert (vt, count, path) == (32, 1, '/dev1234/demods/0/rate')
        assert struct.unpack('<d', value[8:]) == (1000.0,)


def test_replies_18_27_39_are_bare_headers(server, client):
    client.send(17, 1)
    client.send(26, 2)
    client.send(37, 3, struct.pack('<I', 0), path='/dev1234/demods/0/rate')
    assert client.recv_raw_header() == (18, 0, 12, 1, 0)
    client.recv()
    assert client.recv_raw_header() == (27, 0, 12, 2, 0)
    client.recv()
    client.expect(38, 3)
    client.expect(15, 3)
    assert client.recv_raw_header() == (39, 0, 12, 3, 0)


def test_cancel_is_read_from_its_whole_body(server, client):
    # Type 40 is path-bearing by the rule, yet carries a 32-bit 1 and a 16-bit reference.
    client.send_raw(client.block(40, 8, struct.pack('<IH', 1, 0x1234)))
    client.send(26, 9)
    client.expect(27, 9)
    cancel = [r for r in server.requests() if r['type'] == 40][0]
    assert cancel['word'] == 1 and cancel['cancelRef'] == 0x1234 and 'path' not in cancel


def test_device_commands_parse_strings_from_the_payload(server, client):
    strings = b''.join(struct.pack('<H', len(s)) + s for s in (b'dev5678', b'1GbE', b''))
    client.send_raw(client.block(22, 4, strings))
    client.expect(23, 4)
    client.send_raw(client.block(24, 5, struct.pack('<H', 7) + b'dev5678'))
    client.expect(25, 5)
    reqs = server.requests()
    assert (reqs[0]['device'], reqs[0]['interface'], reqs[0]['parameters']) == ('dev5678', '1GbE', '')
    assert reqs[1]['device'] == 'dev5678'
    assert server.tree.node('/dev5678/demods/0/rate') is not None


def test_malformed_input_is_logged_and_parsing_goes_on(server, client):
    client.send_raw(hdr(4, 13) + hdr(26, 12, 6))
    # The 13th byte of the bad block is the first byte of the next header: the sync is served.
    client.expect(27, 6)
    assert server.wait_for(lambda log: any(e['kind'] == 'protocol_error' for e in log))
    errors = [e['text'] for e in server.events() if e['kind'] == 'protocol_error']
    assert errors[0] == ILLEGAL_PATH_LENGTH


def test_unknown_request_type_gets_a_command_status(server, client):
    client.send(99, 4, path='/x')
    body = client.expect(16, 4)
    status, n = struct.unpack_from('<HI', body)
    assert status == 0x801C and body[6:6 + n] == b'Unknown message type 99.'
