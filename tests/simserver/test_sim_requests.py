"""Requests of the binary protocol: reads, listings, writes with acknowledged values, transactions,
vector uploads, getNodes, subscriptions, sync and the legacy echo."""
import json
import struct

import numpy as np
import pytest

from sim_client import connect, node_data
from qvsim import SimServer

U32 = struct.Struct('<I')


def get(client, ref, path):
    client.send(4, ref, path=path)
    (count,) = U32.unpack(client.expect(6, ref))
    return [node_data(client.expect(15, ref)) for _ in range(count)]


def status_of(body):
    status, = struct.unpack_from('<H', body)
    text = body[6:6 + struct.unpack_from('<I', body, 2)[0]].decode() if len(body) > 2 else None
    return status, text


@pytest.mark.parametrize('path,vt,fmt,value', [
    ('/dev1234/demods/0/rate', 32, '<Qd', 1000.0),
    ('/dev1234/demods/0/order', 33, '<Qq', 3),
    ('/qv/about/revision', 33, '<Qq', 220226577),
    ('/qv/clockbase', 32, '<Qd', 60e6),
    ('/dev1234/system/properties/timebase', 32, '<Qd', 1 / 60e6),
])
def test_get_numeric_values_carry_clock_time_stamps(server, client, path, vt, fmt, value):
    server.advance(ticks=12345)
    [(got_vt, count, got_path, raw)] = get(client, 1, path.upper())
    assert (got_vt, count, got_path) == (vt, 1, path)
    assert struct.unpack(fmt, raw) == (12345, value)


def test_get_complex_and_string(server, client):
    [(vt, _, _, raw)] = get(client, 1, '/dev1234/sigouts/0/gain')
    assert vt == 34 and struct.unpack('<Qdd', raw)[1:] == (1.0, 0.0)
    [(vt, _, _, raw)] = get(client, 2, '/dev1234/features/devtype')
    assert vt == 38 and raw[8:12] == U32.pack(7) and raw[12:] == b'BRALOLI'


def test_get_without_time_stamps_uses_plain_types():
    with SimServer(knobs={'timed_values': False}) as srv:
        client, _, _ = connect(srv)
        [(vt, _, _, raw)] = get(client, 1, '/dev1234/demods/0/rate')
        assert vt == 1 and struct.unpack('<d', raw) == (1000.0,)
        [(vt, _, _, raw)] = get(client, 2, '/dev1234/features/devtype')
        assert vt == 7 and raw == U32.pack(7) + b'BRALOLI'
        client.close()


def test_get_of_an_unknown_path_answers_count_zero(server, client):
    client.send(4, 5, path='/dev1234/nothing')
    assert client.expect(6, 5) == U32.pack(0)
    client.send(26, 6)
    client.expect(27, 6)


def test_get_of_a_branch_returns_every_leaf(server, client):
    values = get(client, 1, '/dev1234/oscs')
    assert [v[2] for v in values] == ['/dev1234/oscs/0/freq', '/dev1234/oscs/1/freq']


def test_get_of_a_stream_node_returns_one_sample(server, client):
    server.advance(ticks=600000)
    [(vt, count, _, raw)] = get(client, 1, '/dev1234/demods/0/sample')
    assert (vt, count, len(raw)) == (3, 1, 64)
    assert struct.unpack_from('<Q', raw)[0] == 600000


def test_get_as_poll_data_sends_values_with_reference_zero(server, client):
    client.send(5, 3, path='/dev1234/demods/1/order')
    assert client.expect(6, 3) == U32.pack(1)
    vt, _, path, raw = node_data(client.expect(15, 0))
    assert (vt, path, struct.unpack('<Qq', raw)[1]) == (33, '/dev1234/demods/1/order', 3)
    client.send(30, 0, U32.pack(77), path='/dev1234/demods/2/order')
    assert node_data(client.expect(15, 0))[2] == '/dev1234/demods/2/order'
    assert async_reply(client) == ('/dev1234/demods/2/order', 6, 0, 77)
    assert [r['tag'] for r in server.requests() if r['type'] == 30] == [77]


def async_reply(client):
    """The next message as an asynchronous reply: (path, command, result code, tag)."""
    vt, count, path, raw = node_data(client.expect(15, 0))
    assert (vt, count, len(raw)) == (50, 1, 24)
    timestamp, sample_timestamp, command, result, tag = struct.unpack('<QQHHI', raw)
    return path, command, result, tag


def test_tagged_requests_are_answered_by_asynchronous_replies(server, client):
    server.advance(ticks=6000)
    client.send(30, 0, U32.pack(0xFFFFFFFF), path='/dev1234/oscs')      # a branch: every leaf, then the reply
    leaves = []
    while True:
        vt, count, path, raw = node_data(client.expect(15, 0))
        if vt == 50:
            break
        leaves.append(path)
    assert leaves and all(p.startswith('/dev1234/oscs/') for p in leaves)
    assert '/dev1234/oscs/0/freq' in leaves
    timestamp, sample_timestamp, command, result, tag = struct.unpack('<QQHHI', raw)
    assert (path, count, len(raw), command, result, tag) == ('/dev1234/oscs', 1, 24, 6, 0, 0xFFFFFFFF)
    client.send(30, 0, U32.pack(8), path='/dev1234/none')
    assert async_reply(client) == ('/dev1234/none', 6, 0x4003, 8)
    client.send(28, 0, U32.pack(9), path='/dev1234/demods/0/rate')
    assert async_reply(client) == ('/dev1234/demods/0/rate', 11, 0, 9)
    client.send(28, 0, U32.pack(10), path='/dev1234/none')
    assert async_reply(client) == ('/dev1234/none', 11, 0x4003, 10)
    client.send(29, 0, U32.pack(11), path='/dev1234/demods/0/rate')
    assert async_reply(client) == ('/dev1234/demods/0/rate', 13, 0, 11)
    # The reply's time stamps are the clock's.
    client.send(30, 0, U32.pack(12), path='/dev1234/none')
    raw = node_data(client.expect(15, 0))[3]
    assert struct.unpack_from('<QQ', raw) == (6000, 6000)


def listing(client, ref, path, flags, sep=b'\n'):
    client.send(2, ref, U32.pack(flags), path=path)
    body = client.expect(3, ref)
    assert body.endswith(b'\x00')
    return [p.decode() for p in body[:-1].split(sep) if p]


@pytest.mark.parametrize('path,flags,expected', [
    ('/dev1234/oscs/0', 0, ['FREQ']),
    ('/dev1234/oscs/0', 2, ['/DEV1234/OSCS/0/FREQ']),
    ('/dev1234/demods/0/rate', 3, ['/DEV1234/DEMODS/0/RATE']),
    ('/dev1234/sigouts', 1, ['0/GAIN', '0/OFFSET', '0/ON', '0/RANGE']),
    ('/dev1234/demods/*/sample', 2, ['/DEV1234/DEMODS/%d/SAMPLE' % d for d in range(4)]),
    ('/dev1234/demods', 2 | 0x40, ['/DEV1234/DEMODS/0']),
    ('/dev1234/demods/0', 7 | 0x10, ['/DEV1234/DEMODS/0/SAMPLE']),
    ('/dev1234/demods/0', 7 | 0x100000 | 0x8, ['/DEV1234/DEMODS/0/' + n for n in
                                               ('ADCSELECT', 'ENABLE', 'HARMONIC', 'ORDER', 'OSCSELECT',
                                                'PHASESHIFT', 'RATE', 'SINC', 'TIMECONSTANT', 'TRIGGER')]),
    # Both vectors below (a waveform and the program image) are left out.
    ('/dev1234/awgs', 7 | 0x1000000, ['/DEV1234/AWGS/0/ELF/PROGRESS', '/DEV1234/AWGS/0/ENABLE']),
    ('/qv/raw/system/usageevent', 7, ['/QV/RAW/SYSTEM/USAGEEVENT']),
    ('/dev1234/nothing', 7, []),
])
def test_list_nodes_flags(server, client, path, flags, expected):
    assert listing(client, 1, path, flags) == expected


def test_list_root_gives_device_ids_without_slash(server, client):
    assert listing(client, 1, '', 0) == ['DEV1234', 'QV']


def test_list_subscribed_only(server, client):
    client.send(11, 1, path='/dev1234/demods/0/rate')
    client.expect(12, 1)
    assert listing(client, 2, '/dev1234', 7 | 0x20) == ['/DEV1234/DEMODS/0/RATE']


def test_list_separator_knob(server, client):
    server.set_knob('list_separator', ',')
    assert listing(client, 1, '/dev1234/oscs/0', 2, b',') == ['/DEV1234/OSCS/0/FREQ']


def test_list_nodes_json(server, client):
    client.send(35, 1, U32.pack(7), path='/dev1234/demods/0/adcselect')
    body = client.expect(36, 1)
    assert body.endswith(b'\x00')
    doc = json.loads(body[:-1])
    entry = doc['/dev1234/demods/0/adcselect']
    assert entry['Node'] == '/DEV1234/DEMODS/0/ADCSELECT'
    assert set(entry) >= {'Description', 'Properties', 'Type', 'Unit', 'Options'}
    client.send(35, 2, U32.pack(7), path='/dev1234/none')
    assert json.loads(client.expect(36, 2)[:-1]) == {}


def set_reply(client, ref):
    assert client.expect(10, ref) == U32.pack(1)
    return node_data(client.expect(15, ref))


@pytest.mark.parametrize('msg_type,path,payload,vt,fmt,acked', [
    (8, '/dev1234/demods/0/rate', struct.pack('<d', 2e6), 1, '<d', 1e6),            # clamped
    (20, '/dev1234/demods/0/timeconstant', struct.pack('<d', 0.0123456789), 1, '<d', 0.012346),  # stepped
    (7, '/dev1234/demods/0/rate', struct.pack('<q', 250), 1, '<d', 250.0),          # int to double node
    (19, '/dev1234/demods/0/order', struct.pack('<q', 5), 2, '<q', 5),
    (8, '/dev1234/demods/0/order', struct.pack('<d', 2.6), 2, '<q', 3),             # double to int node
    (48, '/dev1234/sigouts/0/gain', struct.pack('<dd', 0.5, -0.25), 34, '<Qdd', (0.5, -0.25)),
    (49, '/dev1234/sigouts/0/gain', struct.pack('<dd', 1.5, 2.0), 34, '<Qdd', (1.5, 2.0)),
])
def test_numeric_writes_return_acknowledged_values(server, client, msg_type, path, payload, vt, fmt, acked):
    client.send(msg_type, 9, payload, path=path)
    got_vt, count, got_path, raw = set_reply(client, 9)
    assert (got_vt, count, got_path) == (vt, 1, path)
    value = struct.unpack(fmt, raw)
    if vt == 34:
        assert value[1:] == acked
    else:
        assert value[0] == pytest.approx(acked)
    logged = server.requests()[-1]
    assert logged['type'] == msg_type and logged['path'] == path


def test_complex_write_to_a_real_node_is_refused(server, client):
    client.send(48, 3, struct.pack('<dd', 1, 2), path='/dev1234/demods/0/rate')
    assert status_of(client.expect(16, 3))[0] == 0x801C


def test_write_of_unknown_and_read_only_nodes(server, client):
    client.send(8, 1, struct.pack('<d', 1), path='/dev1234/nothing')
    assert client.expect(10, 1) == U32.pack(0)
    client.send(7, 2, struct.pack('<q', 1), path='/qv/about/revision')
    assert status_of(client.expect(16, 2))[0] == 0x8013


def test_byte_writes(server, client):
    data = b'{"apiLevel_6":"open"}'
    client.send(9, 1, U32.pack(len(data)) + data, path='/QV/RAW/SYSTEM/USAGEEVENT')
    vt, count, path, raw = set_reply(client, 1)
    assert (vt, count, struct.unpack('<q', raw)[0]) == (2, 1, len(data))
    assert server.tree.node('/qv/raw/system/usageevent').value == data
    assert server.requests()[-1]['text'] == data.decode()
    # A keyword written to a node with options selects the option; an unknown one gets status 3.
    client.send(21, 2, U32.pack(6) + b'sigin1', path='/dev1234/demods/0/adcselect')
    set_reply(client, 2)
    assert server.tree.node('/dev1234/demods/0/adcselect').value == 1
    client.send(9, 3, U32.pack(4) + b'nope', path='/dev1234/demods/0/adcselect')
    assert client.expect(10, 3) == U32.pack(3)
    client.send(9, 4, U32.pack(1) + b'x', path='/dev1234/none')
    assert client.expect(10, 4) == U32.pack(0)


def vector_chunks(client, ref, path, array, element_type, per_chunk):
    for offset in range(0, max(len(array), 1), per_chunk):
        part = array[offset:offset + per_chunk]
        head = struct.pack('<QQIB', len(array), offset, len(part), element_type)
        client.send(31, ref, head + part.tobytes(), path=path)


def test_vector_upload_in_chunks(server, client):
    array = (np.arange(300) + 1j * np.arange(300)).astype('<c16')
    vector_chunks(client, 5, '/dev1234/awgs/0/waveform/waves/0', array, 8, 64)
    for _ in range(5):
        client.expect(32, 5)
    node = server.tree.node('/dev1234/awgs/0/waveform/waves/0')
    assert node.element_type == 8 and np.array_equal(node.value, array)
    chunks = [r for r in server.requests() if r['type'] == 31]
    assert [c['offset'] for c in chunks] == [0, 64, 128, 192, 256]
    assert chunks[-1]['count'] == 44 and {c['ref'] for c in chunks} == {5}


def test_empty_vector_and_refused_chunks(server, client):
    vector_chunks(client, 1, '/dev1234/awgs/0/waveform/waves/0', np.zeros(0, '<u4'), 2, 256)
    client.expect(32, 1)
    client.send(31, 2, struct.pack('<QQIB', 1, 0, 1, 9) + b'\x00', path='/dev1234/awgs/0/waveform/waves/0')
    assert status_of(client.expect(16, 2))[0] == 0x900D
    client.send(31, 3, struct.pack('<QQIB', 1, 0, 1, 2) + b'\x00', path='/dev1234/awgs/0/waveform/waves/0')
    assert status_of(client.expect(16, 3))[0] == 0x900E


def test_get_of_a_vector_returns_frames(server, client):
    server.set_knob('vector_frame_bytes', 16)
    server.tree.set_from_control('/dev1234/awgs/0/waveform/waves/0', {'elementType': 2, 'vector': list(range(10))}, 0)
    client.send(4, 1, path='/dev1234/awgs/0/waveform/waves/0')
    assert client.expect(6, 1) == U32.pack(1)
    frames = [node_data(client.expect(15, 1)) for _ in range(3)]
    data = b''
    for index, (vt, _, _, raw) in enumerate(frames):
        ts, length = struct.unpack_from('<QH', raw)
        words = struct.unpack_from('<8I', raw, 10)
        assert vt == 67 and length == 32 + len(raw[42:])
        assert words[:6] == (3, index, 2, 40, 0, index * 4)
        data += raw[42:]
    assert np.frombuffer(data, '<u4').tolist() == list(range(10))


def test_get_nodes_with_a_failing_node(server, client):
    server.faults.add({'type': 37, 'action': 'node_error', 'nodes': ['/dev1234/demods/1/order'],
                       'status': 0x4003})
    client.send(37, 7, U32.pack(0), path='/dev1234/demods/*/order')
    assert client.expect(38, 7) == U32.pack(4)
    paths = []
    for d in range(4):
        msg_type, ref, body = client.recv()
        assert ref == 7
        if d == 1:
            assert msg_type == 16
            code, n = struct.unpack_from('<HH', body)
            assert code == 0x4003 and body[4:4 + n] == b'/dev1234/demods/1/order'
        else:
            assert msg_type == 15
            paths.append(node_data(body)[2])
    assert paths == ['/dev1234/demods/%d/order' % d for d in (0, 2, 3)]
    client.expect(39, 7)


def test_get_nodes_of_the_whole_device_announces_the_nodes_it_sends(server, client):
    # Flags 0 cover every node, the scope waves among them, which hold no value to send.
    assert server.tree.match('/dev1234/scopes/0/wave')
    client.send(37, 9, U32.pack(0), path='/dev1234')
    (announced,) = U32.unpack(client.expect(38, 9))
    paths = set()
    while True:
        msg_type, ref, body = client.recv()
        assert ref == 9
        if msg_type == 39:
            break
        assert msg_type in (15, 16)
        paths.add(node_data(body)[2] if msg_type == 15 else body[4:4 + struct.unpack_from('<H', body, 2)[0]].decode())
    assert announced == len(paths) > 100
    assert '/dev1234/scopes/0/wave' not in paths


def test_get_nodes_of_a_path_list_in_list_order_each_node_once(server, client):
    client.send(37, 8, U32.pack(0), path='/dev1234/demods/1/order,/dev1234/demods/*/order,/dev1234/oscs/0/freq')
    assert client.expect(38, 8) == U32.pack(5)
    paths = [node_data(client.expect(15, 8))[2] for _ in range(5)]
    assert paths == ['/dev1234/demods/%d/order' % d for d in (1, 0, 2, 3)] + ['/dev1234/oscs/0/freq']
    client.expect(39, 8)


def test_transaction_applies_queued_writes_at_its_end(server, client):
    client.send(50, 0, b'\x00')
    client.send(8, 11, struct.pack('<d', 42.0), path='/dev1234/demods/0/rate')
    client.send(7, 12, struct.pack('<q', 1), path='/qv/about/revision')      # refused at the end
    client.send(50, 13, b'\x01')
    body = client.expect(16, 12)
    assert status_of(body)[0] == 0x8013
    client.expect(51, 13)
    assert server.tree.node('/dev1234/demods/0/rate').value == 42.0
    logged = server.requests()
    assert [r.get('mark') for r in logged if r['type'] == 50] == ['begin', 'end']
    assert all(r.get('transaction') for r in logged if r['type'] in (7, 8))


def test_requests_record_the_read_that_brought_them(server, client):
    client.sock.sendall(client.block(26, 1) + client.block(26, 2))
    client.expect(27, 1)
    client.expect(27, 2)
    client.send(26, 3)
    client.expect(27, 3)
    reads = [r['recv'] for r in server.requests() if r['type'] == 26]
    assert reads[0] == reads[1] < reads[2]


def test_transactional_writes_wait_for_the_end(server, client):
    client.send(50, 0, b'\x00')
    client.send(8, 1, struct.pack('<d', 5.0), path='/dev1234/demods/0/rate')
    client.send(26, 2)
    client.expect(27, 2)
    assert server.tree.node('/dev1234/demods/0/rate').value == 1000.0


def test_subscribe_and_unsubscribe_replies(server, client):
    client.send(11, 1, path='/dev1234/demods/0/sample')
    client.expect(12, 1)
    client.send(13, 2, path='/dev1234/demods/0/sample')
    client.expect(14, 2)
    client.send(11, 3, path='/dev1234/none')
    assert status_of(client.expect(16, 3))[0] == 0x4003
    client.send(28, 0, U32.pack(5), path='/dev1234/demods/1/sample')
    assert async_reply(client) == ('/dev1234/demods/1/sample', 11, 0, 5)
    client.send(26, 4)
    client.expect(27, 4)
    assert server.sessions()[0].describe()['streams'] == ['/dev1234/demods/1/sample']


def test_subscribed_setting_changes_arrive_as_node_data(server, client):
    client.send(11, 1, path='/dev1234/demods/0/rate')
    client.expect(12, 1)
    server.command({'cmd': 'set', 'path': '/dev1234/demods/0/rate', 'value': 20.0})
    vt, _, path, raw = node_data(client.expect(15, 0))
    assert (vt, path, struct.unpack('<Qd', raw)[1]) == (32, '/dev1234/demods/0/rate', 20.0)


def test_legacy_echo():
    with SimServer(knobs={'banner': 'legacy'}, devices=['dev1', 'dev2']) as srv:
        client, _, _ = connect(srv, 'proto bin\n')
        assert listing(client, 1, '', 0) == ['DEV1', 'DEV2', 'QV']
        token = 0x5EED1234
        for ref, dev in enumerate(('dev1', 'dev2'), start=2):
            client.send(11, ref, path='/%s/status/echoread' % dev)
        client.expect(12, 2)
        client.expect(12, 3)
        for ref, dev in enumerate(('dev1', 'dev2'), start=12):
            client.send(7, ref, struct.pack('<q', token), path='/%s/status/echowrite' % dev)
        echoes = []
        while len(echoes) < 2:
            msg_type, ref, body = client.recv()
            if msg_type == 15 and ref == 0:
                echoes.append(node_data(body))
        assert [(vt, p, struct.unpack('<q', raw)[0]) for vt, _, p, raw in echoes] == [
            (2, '/dev1/status/echoread', token), (2, '/dev2/status/echoread', token)]
        client.close()


def test_sync_and_device_commands(server, client):
    client.send(17, 1)
    client.expect(18, 1)
    client.send(26, 2)
    client.expect(27, 2)
    assert [r['name'] for r in server.requests()] == ['updateDevices', 'sync']


def test_program_node_reads_as_ram_size_and_takes_bytes(server, client):
    [(vt, _, _, raw)] = get(client, 1, '/dev1234/cpus/0/program')
    assert vt == 33 and struct.unpack('<Qq', raw)[1] == 65536
    image = bytes(range(256)) * 3
    client.send(9, 2, U32.pack(len(image)) + image, path='/dev1234/cpus/0/program')
    assert struct.unpack('<q', set_reply(client, 2)[3]) == (len(image),)
    assert server.tree.node('/dev1234/cpus/0/program').value == image


def test_server_without_usage_event_node():
    with SimServer(usage_event_node=False) as srv:
        client, _, _ = connect(srv)
        assert listing(client, 1, '/QV/RAW/SYSTEM/USAGEEVENT', 7) == []
        client.close()
