"""PID and PLL nodes per device type and the simulated PID loop: the error stream's noise follows
the distance of the gains in effect from the loop's best gains."""
import struct

import numpy as np
import pytest

from sim_client import connect, node_data
from qvsim import SimServer
from qvsimlib.model import standard_normal
from qvsimlib.streaming import PID_ERROR_DTYPE

U32 = struct.Struct('<I')


@pytest.fixture
def loop():
    with SimServer(devices=['dev1', 'dev2', 'dev3'], device_types={'dev2': 'ARVELLI', 'dev3': 'CIMRA'},
                   knobs={'stream_interval_ms': 0, 'pid_best': [2.0, 2000.0, 0.0], 'pid_noise': 1e-3}) as srv:
        client, _, _ = connect(srv)
        yield srv, client
        client.close()


def write_double(client, ref, path, value):
    client.send(8, ref, struct.pack('<d', value), path=path)
    assert client.expect(10, ref) == U32.pack(1)
    client.expect(15, ref)


def error_samples(srv, client, count, dt=round(60e6 / 220000)):
    """Steps the clock and reads the error stream until `count` samples arrived."""
    got = []
    while sum(len(r) for r in got) < count:
        now = srv.advance(steps=1)
        # Every sample up to the clock now is sent in this step.
        while not got or int(got[-1]['timestamp'][-1]) + dt <= now:
            vt, n, path, raw = node_data(client.expect(15, 0))
            assert vt == 32 and path == '/dev1/pids/0/stream/error'
            got.append(np.frombuffer(raw, dtype=PID_ERROR_DTYPE))
    return np.concatenate(got)[:count]


@pytest.mark.parametrize('device,present,absent', [
    ('dev1', ['pids/3/rate', 'pids/0/dlimittimeconstant', 'pids/0/limitlower', 'pids/0/limitupper'],
     ['pids/0/range', 'plls/0/p']),
    ('dev3', ['pids/0/limitupper'], ['plls/0/autotimeconstant']),
    ('dev2', ['pids/0/range', 'plls/1/autotimeconstant', 'plls/0/autopid', 'plls/0/harmonic'],
     ['pids/0/rate', 'pids/0/dlimittimeconstant', 'pids/0/limitlower']),
])
def test_pid_and_pll_nodes_follow_the_device_type(loop, device, present, absent):
    srv, _ = loop
    for rel in present + ['pids/0/p', 'pids/0/stream/error', 'pids/0/stream/rate', 'pids/0/demod/timeconstant',
                          'pids/0/outputchannel', 'pids/0/center']:
        assert srv.tree.node('/%s/%s' % (device, rel)) is not None, rel
    for rel in absent:
        assert srv.tree.node('/%s/%s' % (device, rel)) is None, rel


def test_error_noise_grows_with_the_distance_from_the_best_gains(loop):
    srv, client = loop
    write_double(client, 1, '/dev1/pids/0/stream/rate', 220000.0)
    write_double(client, 2, '/dev1/pids/0/p', 2.0)
    write_double(client, 3, '/dev1/pids/0/i', 2000.0)
    client.send(11, 4, path='/dev1/pids/0/stream/error')
    client.expect(12, 4)
    best = error_samples(srv, client, 20000)
    assert np.all(np.diff(best['timestamp'].astype(np.int64)) == round(60e6 / 220000))
    assert abs(np.std(best['value']) - 1e-3) < 5e-5
    assert abs(np.mean(best['value'])) < 5e-5

    # P off by half its best value: 1 + 0.25 times the noise.
    write_double(client, 5, '/dev1/pids/0/p', 1.0)
    worse = error_samples(srv, client, 20000)
    assert abs(np.std(worse['value']) - 1.25e-3) < 6e-5

    # The noise is a fixed function of the time stamp.
    assert np.array_equal(best['value'], 1e-3 * standard_normal(best['timestamp']))


def test_pid_best_knob_checks_its_value():
    with pytest.raises(ValueError):
        SimServer(knobs={'pid_best': [1.0, 2.0]})
    srv = SimServer(knobs={'pid_best': '1,2,3'})
    assert srv.knobs['pid_best'] == [1.0, 2.0, 3.0]
