"""Handshake of the simulated server: banners, accepted request lines per API level, refusals."""
import struct

import pytest

from sim_client import CLIENT_PACKED, LINE_BASIC, LINE_V4, RawClient, connect
from qvsim import SimServer


def wait_handshake(srv):
    assert srv.wait_for(lambda log: any(e['kind'] == 'handshake' for e in log))
    return [e for e in srv.events() if e['kind'] == 'handshake'][-1]


@pytest.mark.parametrize('level,line,extended', [
    (0, LINE_BASIC, False), (1, LINE_BASIC, False),
    (4, LINE_V4, True), (5, LINE_V4, True), (6, LINE_V4, True),
])
def test_current_banner_accepts_the_line_of_each_level(server, level, line, extended):
    client, banner, hello = connect(server, line)
    assert banner == 'qvDataServer V22.02 revision 220226577, Simulated data server for tests\r'
    assert struct.unpack('<HHH', hello) == (22, 2, 26577)
    entry = wait_handshake(server)
    assert entry['accepted'] and entry['extended'] == extended
    assert entry['line'] == line.rstrip('\n')
    assert entry['client_version'] == '22.2.26577'
    assert entry['message'] == 'Client version 22.2.26577. ' + (
        'Enabled protocol extensions for qvAPI v4+' if extended else 'Using basic protocol for qvAPI v1')
    client.close()
    assert server.wait_for(lambda log: any(e['kind'] == 'disconnect' for e in log))
    assert server.events(kind='disconnect')[0]['reason'] == 'peer'


@pytest.mark.parametrize('line,level', [('proto bin 0\n', 0), ('proto bin\n', 1)])
def test_legacy_banner_accepts_old_lines(line, level):
    with SimServer(knobs={'banner': 'legacy'}) as srv:
        client, banner, hello = connect(srv, line)
        assert banner.startswith('qvServer V14.02 revision 43100')
        assert struct.unpack('<HHH', hello) == (0, 0, 43100)
        assert wait_handshake(srv)['level'] == level
        client.close()


def refused(srv, line):
    client = RawClient(srv.port)
    client.read_line()
    client.send_raw(line.encode())
    msg_type, ref, body = client.recv()
    status, n = struct.unpack_from('<HI', body)
    text = body[6:6 + n].decode()
    with pytest.raises(ConnectionError):
        client.recv()
    client.close()
    return msg_type, ref, status, text


@pytest.mark.parametrize('banner,line,text', [
    ('current', 'proto bin v4\n', 'Client reply in binary protocol handshake does not contain revision number. '
                                  'Client is too old, min v0.0.41650 required.'),
    ('current', 'proto bin r40000\n', 'Client version 0.0.40000 is too old, min 0.0.41650 required.'),
    ('current', 'hello there\n', 'Unknown client reply in binary protocol handshake: hello there'),
    ('current', 'proto bin 0\n', 'Unknown client reply in binary protocol handshake: proto bin 0'),
    ('legacy', LINE_V4, 'Unknown client reply in binary protocol handshake: ' + LINE_V4.rstrip('\n')),
])
def test_refused_lines_get_a_status_with_the_reason_then_close(banner, line, text):
    with SimServer(knobs={'banner': banner}) as srv:
        msg_type, ref, status, got = refused(srv, line)
        assert (msg_type, ref, status) == (16, 0, 0x8000)
        assert got == text
        assert wait_handshake(srv)['error'] == text
        assert srv.wait_for(lambda log: any(e['kind'] == 'disconnect' for e in log))
        assert srv.events(kind='disconnect')[0]['reason'] == 'refused'


def test_minimum_client_revision_is_accepted():
    with SimServer() as srv:
        client, _, _ = connect(srv, 'proto bin r41650\n')
        assert wait_handshake(srv)['client_version'] == '0.0.41650'
        client.close()


def test_refusal_knob_close_sends_nothing():
    with SimServer(knobs={'refusal': 'close'}) as srv:
        client = RawClient(srv.port)
        client.read_line()
        client.send_raw(b'proto bin v4\n')
        with pytest.raises(ConnectionError):
            client.recv()


@pytest.mark.parametrize('banner,revision,expected', [
    ('current', '30000', 'qvDataServer V22.02 revision 30000, '),
    ('current', '99999999999', 'qvDataServer V22.02 revision 99999999999, '),
    ('legacy', '30000', 'qvServer V14.02 revision 30000, '),
    ('qvDataServer V1.0 revision 5 custom', None, 'qvDataServer V1.0 revision 5 custom\r'),
])
def test_banner_forms(banner, revision, expected):
    with SimServer(knobs={'banner': banner, 'banner_revision': revision}) as srv:
        client = RawClient(srv.port)
        assert client.read_line().startswith(expected)
        client.close()


def test_hello_of_an_old_current_server_carries_its_version():
    with SimServer(knobs={'banner_revision': 30000}) as srv:
        client, _, hello = connect(srv)
        assert struct.unpack('<HHH', hello) == (0, 0, 30000)
        client.close()


@pytest.mark.parametrize('knob,check', [
    ('status', lambda c: c.recv()[:2] == (16, 0)),
    ('other', lambda c: c.recv()[0] not in (1, 16)),
    ('none', lambda c: c.nothing_within(0.2)),
])
def test_hello_knob_replaces_the_hello(knob, check):
    with SimServer(knobs={'hello': knob, 'hello_status': 0x800C, 'hello_text': 'busy'}) as srv:
        client = RawClient(srv.port)
        client.read_line()
        client.send_raw(LINE_V4.encode())
        assert check(client)
        client.close()


def test_hello_status_carries_status_and_text():
    with SimServer(knobs={'hello': 'status', 'hello_status': 0x801D, 'hello_text': 'too many sessions'}) as srv:
        client = RawClient(srv.port)
        client.read_line()
        client.send_raw(LINE_V4.encode())
        body = client.expect(16, 0)
        assert struct.unpack_from('<HI', body) == (0x801D, 17)
        assert body[6:] == b'too many sessions'
        client.close()


def test_server_sends_nothing_between_banner_and_client_line(server):
    client = RawClient(server.port)
    client.read_line()
    assert client.nothing_within(0.2)
    client.close()


def test_binary_data_in_the_same_segment_as_the_line_is_served(server):
    client = RawClient(server.port)
    client.read_line()
    client.send_raw(LINE_V4.encode() + client.block(26, 7))
    assert client.recv()[:2] == (1, 0)
    assert client.recv()[:2] == (27, 7)
    client.close()


def test_packed_version_of_the_client_line():
    assert CLIENT_PACKED == (22 << 24) | (2 << 16) | 26577


def test_hello_delay():
    with SimServer(knobs={'hello_delay_ms': 120}) as srv:
        client = RawClient(srv.port)
        client.read_line()
        client.send_raw(LINE_V4.encode())
        assert client.nothing_within(0.08)
        client.expect(1, 0)
        client.close()


@pytest.mark.parametrize('knobs,revision', [
    ({}, 220226577), ({'banner': 'legacy'}, 43100), ({'banner_revision': 30000}, 30000),
    ({'banner_revision': '99999999999'}, 220226577),
])
def test_revision_node_follows_the_banner(knobs, revision):
    with SimServer(knobs=knobs) as srv:
        assert srv.tree.node('/qv/about/revision').value == revision
