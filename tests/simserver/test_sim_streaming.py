"""Streaming of subscribed nodes: demodulator samples with consecutive time stamps from the simulated clock."""
import struct
import time

import numpy as np

from sim_client import connect, node_data
from qvsim import SimServer
from qvsimlib.streaming import AUXIN_DTYPE, DEMOD_DTYPE

DT = 60000          # 60 MHz clock, 1 kSa/s demodulator rate


def subscribe(client, ref, path):
    client.send(11, ref, path=path)
    client.expect(12, ref)


def collect(client, kinds, until):
    """Stream messages as (path, records) until `until(records by path)` holds."""
    got = {}
    while not until(got):
        msg_type, ref, body = client.recv()
        assert (msg_type, ref) == (15, 0)
        vt, count, path, raw = node_data(body)
        rec = np.frombuffer(raw, dtype=kinds[vt])
        assert len(rec) == count
        got.setdefault(path, []).append(rec)
    return {p: np.concatenate(r) for p, r in got.items()}


def test_demod_samples_follow_the_clock_steps(server, client):
    subscribe(client, 1, '/dev1234/demods/0/sample')
    for _ in range(3):
        server.advance(ticks=10 * DT)
    recs = collect(client, {3: DEMOD_DTYPE}, lambda g: sum(len(r) for r in g.get('/dev1234/demods/0/sample', [])) >= 30)
    ts = recs['/dev1234/demods/0/sample']['timestamp']
    assert ts.tolist() == [DT * k for k in range(1, 31)]
    assert recs['/dev1234/demods/0/sample']['frequency'][0] == 1e5


def test_rate_decides_the_time_stamp_step(server, client):
    server.tree.set_from_control('/dev1234/demods/1/rate', 2000.0, 0)
    subscribe(client, 1, '/dev1234/demods/1/sample')
    server.advance(ticks=4 * DT)
    ts = collect(client, {3: DEMOD_DTYPE}, lambda g: g)['/dev1234/demods/1/sample']['timestamp']
    assert np.all(np.diff(ts.astype(np.int64)) == DT // 2) and len(ts) == 8


def test_large_steps_are_split_into_messages(server, client):
    server.set_knob('max_samples_per_message', 7)
    subscribe(client, 1, '/dev1234/demods/0/sample')
    server.advance(ticks=20 * DT)
    counts = []
    while sum(counts) < 20:
        counts.append(node_data(client.expect(15, 0))[1])
    assert counts == [7, 7, 6]


def test_demodulators_come_first_in_every_round(server, client):
    subscribe(client, 1, '/dev1234/auxins/0/sample')
    subscribe(client, 2, '/dev1234/demods/3/sample')
    subscribe(client, 3, '/dev1234/dios/0/input')
    server.advance(ticks=60 * DT)
    order = [node_data(client.expect(15, 0))[:3] for _ in range(3)]
    assert [(vt, p) for vt, _, p in order] == [(3, '/dev1234/demods/3/sample'), (5, '/dev1234/auxins/0/sample'),
                                               (6, '/dev1234/dios/0/input')]


def test_wildcard_subscription_and_unsubscribe(server, client):
    subscribe(client, 1, '/dev1234/demods/*/sample')
    server.advance(ticks=DT)
    paths = sorted(node_data(client.expect(15, 0))[2] for _ in range(4))
    assert paths == ['/dev1234/demods/%d/sample' % d for d in range(4)]
    client.send(13, 2, path='/dev1234/demods/*/sample')
    client.expect(14, 2)
    server.advance(ticks=DT)
    assert client.nothing_within(0.1)


def test_running_clock_gives_consecutive_time_stamps():
    with SimServer(knobs={'stream_interval_ms': 5}) as srv:
        client, _, _ = connect(srv)
        client.send(11, 1, path='/dev1234/demods/0/sample')
        client.send(11, 2, path='/dev1234/auxins/0/sample')
        end = time.monotonic() + 0.3
        demod = []
        aux = []
        while time.monotonic() < end:
            msg_type, ref, body = client.recv()
            if msg_type == 12:
                continue        # the replies may come after the first samples
            assert (msg_type, ref) == (15, 0)
            vt, count, path, raw = node_data(body)
            (demod if vt == 3 else aux).append(np.frombuffer(raw, DEMOD_DTYPE if vt == 3 else AUXIN_DTYPE))
        ts = np.concatenate(demod)['timestamp'].astype(np.int64)
        assert len(ts) > 10 and np.all(np.diff(ts) == DT)
        aux_ts = np.concatenate(aux)['timestamp'].astype(np.int64)
        assert np.all(np.diff(aux_ts) == 600000)
        client.close()


def test_two_sessions_share_one_clock(server):
    a, _, _ = connect(server)
    b, _, _ = connect(server)
    subscribe(a, 1, '/dev1234/demods/0/sample')
    subscribe(b, 1, '/dev1234/demods/0/sample')
    server.advance(ticks=3 * DT)
    for c in (a, b):
        raw = node_data(c.expect(15, 0))[3]
        assert np.frombuffer(raw, DEMOD_DTYPE)['timestamp'].tolist() == [DT, 2 * DT, 3 * DT]
        c.close()


def test_clock_start_knob_offsets_the_time_stamps():
    with SimServer(knobs={'stream_interval_ms': 0}, clock_start=10 * DT + 5) as srv:
        client, _, _ = connect(srv)
        subscribe(client, 1, '/dev1234/demods/0/sample')
        srv.advance(ticks=2 * DT)
        raw = node_data(client.expect(15, 0))[3]
        assert np.frombuffer(raw, DEMOD_DTYPE)['timestamp'].tolist() == [11 * DT, 12 * DT]
        assert struct.unpack('<Q', raw[:8])[0] == 11 * DT
        client.close()
