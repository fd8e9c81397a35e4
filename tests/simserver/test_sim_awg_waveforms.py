"""The nodes a precompensation advisor reads: every device's sample clock, subscribed and changed, and
the AWG cores' waveform descriptors and waves, delivered on request as vector frames."""
import json
import struct

import numpy as np
import pytest

from sim_client import connect, node_data
from qvsim import SimServer

U32 = struct.Struct('<I')


@pytest.fixture
def server():
    with SimServer(devices=['dev1234', 'dev5678'], knobs={'stream_interval_ms': 0}) as srv:
        yield srv


@pytest.fixture
def client(server):
    c, _, _ = connect(server)
    yield c
    c.close()


def vector_value(client):
    """The next node-data message as one vector frame: (path, element type, data bytes)."""
    vt, count, path, raw = node_data(client.expect(15, 0))
    assert (vt, count) == (67, 1)
    words = struct.unpack_from('<8I', raw, 10)
    assert words[:2] == (1, 0)
    return path, words[2], raw[42:]


def requested_value(client, tag, path):
    """Asks for the node's value as poll data: (element type, data bytes) of the frame that comes
    before the asynchronous reply."""
    client.send(30, 0, U32.pack(tag), path=path)
    got_path, element_type, data = vector_value(client)
    vt, _, reply_path, raw = node_data(client.expect(15, 0))
    assert (got_path, vt, reply_path, struct.unpack_from('<QQHHI', raw)[4]) == (path, 50, path, tag)
    return element_type, data


def test_every_device_has_a_sample_clock_that_subscribers_follow(server, client):
    for device in ('dev1234', 'dev5678'):
        assert server.command({'cmd': 'get', 'path': '/%s/system/clocks/sampleclock/freq' % device})['value'] == 2.4e9
    client.send(11, 1, path='/dev1234/system/clocks/sampleclock/freq')
    client.expect(12, 1)
    server.command({'cmd': 'set', 'path': '/dev1234/system/clocks/sampleclock/freq', 'value': 2e9})
    vt, _, path, raw = node_data(client.expect(15, 0))
    assert (vt, path, struct.unpack('<Qd', raw)[1]) == (32, '/dev1234/system/clocks/sampleclock/freq', 2e9)
    # The wildcard over every device ends the subscription.
    client.send(13, 2, path='/*/system/clocks/sampleclock/freq')
    client.expect(14, 2)
    server.command({'cmd': 'set', 'path': '/dev1234/system/clocks/sampleclock/freq', 'value': 1.8e9})
    assert client.nothing_within(0.2)


@pytest.mark.parametrize('core', [0, 1])
def test_descriptors_hold_no_waveforms_until_set_and_arrive_on_request(server, client, core):
    path = '/dev1234/awgs/%d/waveform/descriptors' % core
    element_type, data = requested_value(client, 5, path)
    assert element_type == 6
    assert json.loads(data.decode()) == {'waveforms': []}
    text = json.dumps({'waveforms': [{'channels': '2', 'length': '3', 'marker_bits': '1;0'}]})
    server.command({'cmd': 'set', 'path': path, 'value': {'elementType': 6, 'vector': list(text.encode())}})
    assert requested_value(client, 6, path)[1].decode() == text


def test_subscribed_descriptors_are_sent_when_the_waveforms_change(server, client):
    client.send(11, 1, path='/dev1234/awgs/1/waveform/descriptors')
    client.expect(12, 1)
    text = json.dumps({'waveforms': []}) + ' '
    server.command({'cmd': 'set', 'path': '/dev1234/awgs/1/waveform/descriptors',
                    'value': {'elementType': 6, 'vector': list(text.encode())}})
    assert vector_value(client)[2].decode() == text


def test_waves_of_both_cores_hold_16_bit_words(server, client):
    words = np.array([1, -1, 32767, -32768], dtype='<i2')
    for core in (0, 1):
        path = '/dev1234/awgs/%d/waveform/waves/0' % core
        server.command({'cmd': 'set', 'path': path, 'value': {'elementType': 1, 'vector': words.view('<u2').tolist()}})
        client.send(4, core, path=path)
        assert client.expect(6, core) == U32.pack(1)
        vt, _, _, raw = node_data(client.expect(15, core))
        assert vt == 67 and struct.unpack_from('<8I', raw, 10)[2] == 1
        assert np.frombuffer(raw[42:], '<i2').tolist() == words.tolist()
