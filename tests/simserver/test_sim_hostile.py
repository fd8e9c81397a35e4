"""Hostile answers: headers announcing more than follows, floods of unsolicited replies, deep JSON."""
import socket
import struct

from sim_client import LINE_V4, RawClient, connect


def test_hello_flood_announces_two_gibibytes_and_sends_zeros_until_the_client_leaves(server):
    server.set_knob('hello', 'flood')
    client = RawClient(server.port)
    client.read_line()
    client.send_raw(LINE_V4.encode())
    msg_type, _, length, ref, _ = client.recv_raw_header()
    assert (msg_type, length, ref) == (1, 1 << 31, 0)
    client._need(12 + 3 * (1 << 20))
    assert set(client._buf[12:]) == {0}
    client.close()
    assert server.wait_for(lambda log: any(e["kind"] == "disconnect" for e in log), 5.0)


def test_announced_block_sends_the_header_then_as_many_zeros_as_asked(server, client):
    server.command({'cmd': 'inject', 'action': 'announced_block', 'type': 15, 'length': 0xFFFFFFF0,
                    'send': 100})
    assert client.recv_raw_header() == (15, 0, 0xFFFFFFF0, 0, 0)
    client._need(12 + 100)
    assert client._buf[12:] == bytes(100)
    client._buf = b''
    assert client.nothing_within(0.2)


def test_unsolicited_replies_cycle_through_references_no_client_uses(server, client):
    server.command({'cmd': 'inject', 'action': 'unsolicited', 'count': 5000})
    refs = []
    for _ in range(5000):
        msg_type, ref, body = client.recv()
        assert (msg_type, body) == (27, b'')
        refs.append(ref)
    assert refs[0] == 0xF000 and refs[4096] == 0xF000 + 4096 % 0x1000
    assert min(refs) >= 0xF000
    client.send(26, 1)
    client.expect(27, 1)


def test_deep_json_answers_a_listing_with_nesting_of_the_given_depth(server, client):
    server.faults.add({'type': 35, 'action': 'deep_json', 'depth': 1000})
    client.send(35, 3, struct.pack('<I', 7), path='/dev1234/demods/0/rate')
    body = client.expect(36, 3)
    assert body == b'{"a":' * 1000 + b'{}' + b'}' * 1000 + b'\x00'
