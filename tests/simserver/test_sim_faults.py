"""Fault knobs: dropped, delayed, refused and malformed replies, closes, resets and stalls."""
import random
import socket
import struct
import time

import numpy as np
import pytest

from sim_client import node_data
from qvsimlib.streaming import DEMOD_DTYPE

DT = 60000
RATE = '/dev1234/demods/0/rate'
DEMOD = '/dev1234/demods/0/sample'


def test_drop_swallows_one_request(server, client):
    server.faults.add({'type': 4, 'action': 'drop'})
    client.send(4, 1, path=RATE)
    assert client.nothing_within(0.15)
    client.send(4, 2, path=RATE)
    client.expect(6, 2)
    assert [r['ref'] for r in server.requests()] == [1, 2]


def test_delay_lets_later_replies_overtake(server, client):
    server.faults.add({'type': 4, 'action': 'delay', 'ms': 150})
    start = time.monotonic()
    client.send(4, 1, path=RATE)
    client.send(26, 2)
    client.expect(27, 2)
    client.expect(6, 1)
    client.expect(15, 1)
    assert time.monotonic() - start >= 0.14


def test_release_sends_the_replies_a_delay_holds_at_once(server, client):
    server.faults.add({'type': 4, 'action': 'delay', 'ms': 60000})
    client.send(4, 1, path=RATE)
    client.send(26, 2)
    client.expect(27, 2)
    server.command({'cmd': 'inject', 'action': 'release'})
    client.expect(6, 1)
    client.expect(15, 1)


def test_error_reply_with_status_and_text(server, client):
    server.faults.add({'type': 8, 'path': '/dev1234/demods/*/rate', 'action': 'error', 'status': 0x800F,
                       'text': 'refused'})
    client.send(8, 3, struct.pack('<d', 5.0), path=RATE)
    body = client.expect(16, 3)
    assert struct.unpack_from('<HI', body) == (0x800F, 7) and body[6:] == b'refused'
    assert server.tree.node(RATE).value == 1000.0


def test_wrong_reply_type(server, client):
    server.faults.add({'type': 11, 'action': 'wrong_type', 'reply_type': 14})
    client.send(11, 4, path='/dev1234/demods/0/sample')
    client.expect(14, 4)


def test_count_limits_and_repeats(server, client):
    server.faults.add({'type': 26, 'action': 'error', 'count': 2})
    for ref in (1, 2):
        client.send(26, ref)
        client.expect(16, ref)
    client.send(26, 3)
    client.expect(27, 3)
    server.faults.clear()
    server.faults.add({'type': 26, 'action': 'error', 'count': -1})
    for ref in (4, 5, 6):
        client.send(26, ref)
        client.expect(16, ref)


def test_close_on_request(server, client):
    server.faults.add({'type': 4, 'action': 'close'})
    client.send(4, 1, path=RATE)
    with pytest.raises(ConnectionError) as err:
        client.recv()
    assert not isinstance(err.value, ConnectionResetError)


def test_reset_on_request(server, client):
    server.faults.add({'type': 4, 'action': 'reset'})
    client.send(4, 1, path=RATE)
    with pytest.raises(ConnectionResetError):
        client.recv()


def test_stall_stops_reading_and_answering(server, client):
    server.faults.add({'type': 26, 'action': 'stall', 'ms': 200})
    client.send(26, 1)
    time.sleep(0.02)
    client.send(26, 2)
    start = time.monotonic()
    client.expect(27, 2)
    assert time.monotonic() - start >= 0.15


def test_stall_forever_fills_the_client_send_buffer(server, client):
    server.faults.add({'type': 26, 'action': 'stall'})
    client.send(26, 1)
    client.sock.setblocking(False)
    with pytest.raises(BlockingIOError):
        for _ in range(100000):
            client.sock.send(bytes(65536))


@pytest.mark.parametrize('kind,check', [
    ('short_payload', lambda h, body: h[0] == 6 and h[2] == 14 and len(body) == 2),
    ('illegal_path_length', lambda h, body: h[:3] == (4, 0, 13)),
    ('block_too_short', lambda h, body: h[:3] == (2, 0, 18) and body[:2] == b'\x05\x00'),
    ('long_path', lambda h, body: h[0] == 15 and struct.unpack_from('<H', body, 6)[0] == 256),
    ('oversize', lambda h, body: h[0] == 15 and len(body) - 8 - 24 == 4194305),
])
def test_malformed_replies(server, client, kind, check):
    server.faults.add({'type': 4, 'action': 'malformed', 'kind': kind})
    client.send(4, 1, path='/dev1234/demods/0/sample')
    header = client.recv_raw_header()
    if header[2] < 12 or header[0] in (2, 4):
        client._need(header[2])
        body = client._buf[12:header[2]]
    else:
        body = client.recv()[2]
    assert check(header, body)


def test_below_header_block():
    from qvsimlib.faults import malformed_block
    assert struct.unpack('<HHIHH', malformed_block('below_header')) == (6, 0, 8, 0, 0)


def subscribed(server, client):
    client.send(11, 1, path='/dev1234/demods/0/sample')
    client.expect(12, 1)


def step(server, client):
    """Advance the clock by one sample and return the time stamps of the message it causes."""
    server.advance(ticks=DT)
    return np.frombuffer(node_data(client.expect(15, 0))[3], DEMOD_DTYPE)['timestamp'].tolist()


@pytest.mark.parametrize('action,error', [('close', ConnectionError), ('reset', ConnectionResetError)])
def test_close_or_reset_mid_stream(server, client, action, error):
    server.faults.add({'on': 'stream', 'after': 2, 'action': action})
    subscribed(server, client)
    assert step(server, client) + step(server, client) == [DT, 2 * DT]
    server.advance(ticks=DT)
    with pytest.raises(error):
        client.recv()


def test_dropped_stream_message_leaves_a_gap(server, client):
    server.faults.add({'on': 'stream', 'after': 1, 'action': 'drop'})
    subscribed(server, client)
    assert step(server, client) == [DT]
    server.advance(ticks=DT)
    assert server.wait_for(lambda log: any(e['kind'] == 'fault' for e in log))
    assert step(server, client) == [3 * DT]


def test_unsolicited_error_mid_stream(server, client):
    server.faults.add({'on': 'stream', 'after': 1, 'action': 'error', 'ref': 77, 'status': 0x8013})
    subscribed(server, client)
    assert step(server, client) == [DT]
    server.advance(ticks=DT)
    assert struct.unpack_from('<H', client.expect(16, 77)) == (0x8013,)
    client.expect(15, 0)


@pytest.mark.parametrize('rule,cut_in', [
    ({'action': 'raw', 'hex': struct.pack('<HHIHH', 3, 0, 0xFFFFFFFF, 0, 0).hex()},
     struct.pack('<HHIHH', 3, 0, 0xFFFFFFFF, 0, 0)),
    ({'action': 'random', 'bytes': 4096, 'seed': 7}, random.Random(7).randbytes(4096)),
])
def test_bytes_cut_into_a_stream_between_two_messages(server, client, rule, cut_in):
    server.faults.add(dict(rule, on='stream', after=1))
    subscribed(server, client)
    assert step(server, client) == [DT]
    server.advance(ticks=DT)
    client._need(len(cut_in))
    assert client._buf[:len(cut_in)] == cut_in
    client._buf = client._buf[len(cut_in):]
    assert node_data(client.expect(15, 0))[2] == DEMOD


def test_stream_stall_holds_back_replies(server, client):
    server.faults.add({'on': 'stream', 'after': 1, 'action': 'stall', 'ms': 150})
    subscribed(server, client)
    assert step(server, client) == [DT]
    start = time.monotonic()
    assert step(server, client) == [2 * DT]
    client.send(26, 5)
    client.expect(27, 5)
    assert time.monotonic() - start >= 0.14


def test_fault_bound_to_another_session_is_left_alone(server, client):
    server.faults.add({'type': 26, 'action': 'error', 'session': 99})
    client.send(26, 1)
    client.expect(27, 1)


@pytest.mark.parametrize('fields', [
    {'action': 'explode'}, {'on': 'stream', 'action': 'wrong_type'}, {'action': 'malformed', 'kind': 'odd'},
    {'on': 'stream', 'action': 'raw', 'hex': 'zz'},
])
def test_unknown_fault_rules_are_refused(server, fields):
    answer = server.command(dict(fields, cmd='fault'))
    assert answer['ok'] is False and 'ValueError' in answer['error']


def test_injected_actions(server, client):
    server.command({'cmd': 'inject', 'action': 'error', 'ref': 9, 'status': 0x800E, 'text': 'late'})
    body = client.expect(16, 9)
    assert body[6:] == b'late'
    server.command({'cmd': 'inject', 'action': 'node_data', 'path': RATE})
    assert node_data(client.expect(15, 0))[2] == RATE
    server.command({'cmd': 'inject', 'action': 'raw', 'hex': struct.pack('<HHIHH', 27, 0, 12, 3, 0).hex()})
    client.expect(27, 3)
    # The same random bytes for the same seed, then the stream goes on.
    server.command({'cmd': 'inject', 'action': 'random', 'bytes': 100, 'seed': 3})
    client._need(100)
    assert client._buf[:100] == random.Random(3).randbytes(100)
    client._buf = client._buf[100:]
    server.command({'cmd': 'inject', 'action': 'reset'})
    with pytest.raises(ConnectionResetError):
        client.recv()
    assert server.wait_for(lambda log: any(e['kind'] == 'disconnect' for e in log))
    assert [e['reason'] for e in server.events(kind='disconnect')] == ['reset']
    assert server.sessions() == []


def test_connection_refused_after_stop(server):
    port = server.port
    server.stop()
    with pytest.raises(OSError):
        socket.create_connection(('127.0.0.1', port), timeout=0.5)


def test_cancel_withdraws_a_delayed_get_nodes_reply(server, client):
    server.faults.add({'type': 37, 'action': 'delay', 'ms': 400})
    client.send_raw(client.block(37, 5, struct.pack('<I', 0), path=RATE) +
                    client.block(40, 6, struct.pack('<IH', 1, 5)))
    assert client.nothing_within(0.45)
    client.send(26, 7)
    client.expect(27, 7)


def test_banner_delay_and_withheld_banner():
    from sim_client import RawClient
    from qvsim import SimServer
    with SimServer(knobs={'banner_delay_ms': 120}) as srv:
        client = RawClient(srv.port)
        start = time.monotonic()
        assert client.read_line().startswith('qvDataServer')
        assert time.monotonic() - start >= 0.11
        client.close()
    with SimServer(knobs={'banner_delay_ms': -1}) as srv:
        client = RawClient(srv.port)
        assert client.nothing_within(0.2)
        client.close()


def test_send_chunk_bytes_splits_the_replies(server, client):
    server.set_knob('send_chunk_bytes', 5)
    server.set_knob('send_chunk_pause_ms', 20)
    client.send(4, 1, path=RATE)
    first = client.sock.recv(100)
    assert 0 < len(first) <= 5
    client._buf = first
    client.expect(6, 1)
    assert node_data(client.expect(15, 1))[2] == RATE


def test_link_bytes_per_s_paces_every_reply_as_a_slow_link(server, client):
    rate = 50000
    server.set_knob('link_bytes_per_s', rate)
    start = time.monotonic()
    client.send(35, 8, struct.pack('<I', 3), path='/dev1234')
    size = 12 + len(client.expect(36, 8))
    elapsed = time.monotonic() - start
    # At most a burst of 20 ms of the link leaves at once.
    assert size > rate
    assert elapsed >= (size - rate * 0.02) / rate
    server.set_knob('link_bytes_per_s', 0)
    client.send(4, 9, path=RATE)
    client.expect(6, 9)


def test_malformed_stream_message(server, client):
    server.faults.add({'on': 'stream', 'after': 1, 'action': 'malformed', 'kind': 'short_payload', 'keep': 4})
    subscribed(server, client)
    assert step(server, client) == [DT]
    server.advance(ticks=DT)
    msg_type, ref, body = client.recv()
    assert (msg_type, ref, len(body)) == (15, 0, 4)
    assert step(server, client) == [3 * DT]


def test_injected_stall_resume_malformed_and_close(server, client):
    server.command({'cmd': 'inject', 'action': 'stall'})
    client.send(26, 1)
    assert client.nothing_within(0.15)
    server.command({'cmd': 'inject', 'action': 'resume'})
    client.expect(27, 1)
    server.command({'cmd': 'inject', 'action': 'malformed', 'kind': 'block_too_short', 'ref': 4})
    assert client.recv_raw_header() == (2, 0, 18, 4, 0)
    client._buf = client._buf[18:]
    answer = server.command({'cmd': 'inject', 'action': 'close', 'session': 1})
    assert answer['sessions'] == [1]
    with pytest.raises(ConnectionError):
        client.recv()
    assert server.wait_for(lambda log: any(e['kind'] == 'disconnect' for e in log))
    assert server.events(kind='disconnect')[0]['reason'] == 'close'


@pytest.mark.parametrize('status,frame', [(None, struct.pack('<QH', 0, 0)),
                                         (0x9001, struct.pack('<QHHH', 0, 4, 0x9001, 0))])
def test_injected_vector_error_frames(server, client, status, frame):
    cmd = {'cmd': 'inject', 'action': 'vector_error', 'path': '/DEV1234/AWGS/0/WAVEFORM/WAVES/0'}
    if status is not None:
        cmd['status'] = status
    server.command(cmd)
    vt, count, path, raw = node_data(client.expect(15, 0))
    assert (vt, count, path, raw) == (67, 1, '/dev1234/awgs/0/waveform/waves/0', frame)


def test_other_path_answers_a_get_with_another_nodes_value(server, client):
    server.faults.add({'type': 4, 'path': RATE, 'action': 'other_path', 'path_of': '/dev1234/oscs/0/freq'})
    client.send(4, 7, path=RATE)
    assert struct.unpack('<I', client.expect(6, 7)) == (1,)
    vt, count, path, value = node_data(client.expect(15, 7))
    assert count == 1 and path == '/dev1234/oscs/0/freq'
    assert struct.unpack_from('<d', value, 8 if vt == 32 else 0)[0] == server.tree.node(path).value


def test_other_path_answers_a_read_of_many_nodes_with_another_nodes_value(server, client):
    server.faults.add({'type': 37, 'action': 'other_path', 'path_of': '/dev1234/oscs/0/freq'})
    client.send(37, 9, struct.pack('<I', 0), path='/dev1234/demods/*/rate')
    assert struct.unpack('<I', client.expect(38, 9)) == (1,)
    assert node_data(client.expect(15, 9))[2] == '/dev1234/oscs/0/freq'
    assert client.expect(39, 9) == b''


@pytest.mark.parametrize('msg_type, reply_type', [(2, 3), (35, 36)])
def test_listing_bytes_answers_a_listing_with_the_bytes_given(server, client, msg_type, reply_type):
    server.faults.add({'type': msg_type, 'action': 'listing_bytes', 'hex': 'ff41'})
    client.send(msg_type, 8, struct.pack('<I', 0), path='/dev1234')
    assert client.expect(reply_type, 8) == b'\xffA\x00'


def test_element_type_marks_every_vector_frame(server, client):
    wave = '/dev1234/awgs/0/waveform/waves/0'
    server.tree.node(wave).value = np.arange(4, dtype=np.uint16)
    server.faults.add({'type': 4, 'path': wave, 'action': 'element_type', 'element_type': 99})
    client.send(4, 9, path=wave)
    client.expect(6, 9)
    vt, _, path, frame = node_data(client.expect(15, 9))
    assert vt == 67 and path == wave
    assert struct.unpack_from('<8I', frame, 10)[2] == 99


def test_unapplied_write_is_acknowledged_with_the_written_value_and_not_taken(server, client):
    freq = '/dev1234/oscs/0/freq'
    held = server.tree.node(freq).value
    server.faults.add({'type': 8, 'path': freq, 'action': 'unapplied', 'count': -1})
    client.send(8, 21, struct.pack('<d', held + 1000.0), path=freq)
    assert struct.unpack('<I', client.expect(10, 21)) == (1,)
    vt, count, path, value = node_data(client.expect(15, 21))
    assert (count, path) == (1, freq)
    assert struct.unpack_from('<d', value, 8 if vt == 32 else 0)[0] == held + 1000.0
    assert server.tree.node(freq).value == held


def test_twice_and_chunk_filters_act_on_the_chosen_chunks_of_an_upload(server, client):
    server.faults.add({'type': 31, 'chunk': 'first', 'action': 'twice'})
    server.faults.add({'type': 31, 'chunk': 'last', 'action': 'error', 'status': 0x900E})
    wave = '/dev1234/awgs/0/waveform/waves/0'
    for offset in (0, 2, 4):
        client.send(31, 6, struct.pack('<QQIB', 6, offset, 2, 2) + b'\x00' * 8, path=wave)
    # The first chunk's acknowledgement twice, the second's once, the last refused.
    assert [client.recv()[:2] for _ in range(4)] == [(32, 6), (32, 6), (32, 6), (16, 6)]
    assert server.faults.rules()[0]['count'] == 0 and server.faults.rules()[1]['count'] == 0
