"""Instrument behaviour for sweeps: settings that take effect after a delay, samples that follow
them by a known function, device properties, absent nodes, the AWG sweep unit and two devices."""
import struct

import numpy as np
import pytest

from sim_client import connect, node_data
from qvsim import SimServer
from qvsimlib.streaming import DEMOD_DTYPE, IMPEDANCE_DTYPE

DT = 60000          # 60 MHz clock, 1 kSa/s demodulator rate
U32 = struct.Struct('<I')


def subscribe(client, ref, path):
    client.send(11, ref, path=path)
    client.expect(12, ref)


def write_double(client, ref, path, value, msg_type=8):
    client.send(msg_type, ref, struct.pack('<d', value), path=path)
    assert client.expect(10, ref) == U32.pack(1)
    return struct.unpack('<d', node_data(client.expect(15, ref))[3])[0]


def write_int(client, ref, path, value):
    client.send(7, ref, struct.pack('<q', value), path=path)
    assert client.expect(10, ref) == U32.pack(1)
    client.expect(15, ref)


def samples(client, dtype, count):
    """Stream records until `count` arrived, skipping other messages (setting updates)."""
    got = []
    while sum(len(r) for r in got) < count:
        msg_type, ref, body = client.recv()
        if msg_type != 15 or ref != 0:
            continue
        vt, n, path, raw = node_data(body)
        if vt in (3, 68):
            got.append(np.frombuffer(raw, dtype=dtype))
    return np.concatenate(got)


@pytest.fixture
def linear():
    with SimServer(devices=['dev1', 'dev2'], device_types={'dev2': 'DORVIKLI'},
                   knobs={'stream_interval_ms': 0, 'response': 'linear', 'settle_delay': 0.005}) as srv:
        client, _, _ = connect(srv)
        yield srv, client
        client.close()


def test_frequency_and_response_follow_the_oscillator_after_the_delay(linear):
    srv, client = linear
    subscribe(client, 1, '/dev1/demods/0/sample')
    srv.advance(ticks=10 * DT)
    old = samples(client, DEMOD_DTYPE, 10)
    assert np.all(old['frequency'] == 1e5)
    write_double(client, 2, '/dev1/oscs/0/freq', 2000.0)
    written_at = srv.clock.now()
    srv.advance(ticks=20 * DT)
    rec = samples(client, DEMOD_DTYPE, 20)
    effective = rec['timestamp'].astype(np.int64) > written_at + 300000
    assert np.all(rec['frequency'][~effective] == 1e5) and np.all(rec['frequency'][effective] == 2000.0)
    assert effective.sum() == 15        # after 0.9 ms up to 1.8 ms
    np.testing.assert_array_equal(rec['x'], 1e-6 * rec['frequency'])
    np.testing.assert_array_equal(rec['y'], -5e-7 * rec['frequency'])


def test_harmonic_and_oscillator_select(linear):
    srv, client = linear
    write_double(client, 1, '/dev1/oscs/1/freq', 300.0)
    write_int(client, 2, '/dev1/demods/2/oscselect', 1)
    write_int(client, 3, '/dev1/demods/2/harmonic', 3)
    srv.advance(ticks=10 * DT)       # past the settle delay of the writes
    subscribe(client, 4, '/dev1/demods/2/sample')
    srv.advance(ticks=5 * DT)
    rec = samples(client, DEMOD_DTYPE, 5)
    assert np.all(rec['frequency'] == 900.0) and np.all(rec['x'] == 1e-6 * 900.0)


def test_drive_node_makes_x_follow_another_setting(linear):
    srv, client = linear
    srv.set_knob('drive_node', 'sigouts/0/offset')
    srv.set_knob('settle_delay', 0.0)
    write_double(client, 1, '/dev2/sigouts/0/offset', 0.25)
    subscribe(client, 2, '/dev2/demods/0/sample')
    srv.advance(ticks=4 * DT)
    rec = samples(client, DEMOD_DTYPE, 4)
    assert np.all(rec['x'] == 0.25e-6) and np.all(rec['y'] == -0.125e-6)
    srv.set_knob('x_offset', -1.0)
    srv.set_knob('y_offset', 2.0)
    srv.advance(ticks=2 * DT)
    rec = samples(client, DEMOD_DTYPE, 2)
    assert np.all(rec['x'] == 0.25e-6 - 1.0) and np.all(rec['y'] == -0.125e-6 + 2.0)


def test_impedance_samples_follow_their_demodulator_oscillator(linear):
    srv, client = linear
    srv.set_knob('settle_delay', 0.0)
    write_double(client, 1, '/dev1/oscs/1/freq', 5000.0)
    write_int(client, 2, '/dev1/imps/0/demod/oscselect', 1)
    write_double(client, 3, '/dev1/imps/0/demod/rate', 1000.0)   # mirrored to the stream's rate
    subscribe(client, 4, '/dev1/imps/0/sample')
    srv.advance(ticks=3 * DT)
    rec = samples(client, IMPEDANCE_DTYPE, 3)
    assert np.all(np.diff(rec['timestamp'].astype(np.int64)) == DT)
    assert np.all(rec['frequency'] == 5000.0)
    assert np.all(rec['realz'] == 5000.0 * 1e-6) and np.all(rec['imagz'] == 5000.0 * -5e-7)


def test_time_constant_is_clamped_to_the_minimum(linear):
    _, client = linear
    assert write_double(client, 1, '/dev1/demods/0/timeconstant', 1e-12, msg_type=20) == 1e-6


def get_value(client, ref, path):
    client.send(4, ref, path=path)
    (count,) = U32.unpack(client.expect(6, ref))
    return [node_data(client.expect(15, ref)) for _ in range(count)]


@pytest.mark.parametrize('path,fmt,value', [
    ('/dev1/system/properties/minfreq', '<Qd', 0.0),
    ('/dev1/system/properties/maxfreq', '<Qd', 5e8),
    ('/dev1/system/properties/negativefreq', '<Qq', 1),
    ('/dev1/system/properties/mintimeconstant', '<Qd', 1e-6),
    ('/dev2/raw/system/sampleclk', '<Qd', 1.8e9),
    ('/dev1/system/impedance/freqlimit4T/2/freq', '<Qd', 2000.0),
    ('/dev1/system/impedance/freqlimit2T/3/range', '<Qd', 1e-5),
    ('/dev1/system/impedance/freqlimit4T/7/freq', '<Qd', 0.0),
])
def test_device_properties(linear, path, fmt, value):
    _, client = linear
    [(_, _, _, raw)] = get_value(client, 1, path)
    assert struct.unpack(fmt, raw)[1] == value


def test_device_types_per_device(linear):
    _, client = linear
    texts = []
    for ref, device in enumerate(('dev1', 'dev2'), 1):
        [(_, _, _, raw)] = get_value(client, ref, '/%s/features/devtype' % device)
        texts.append(raw[12:].decode())
    assert texts == ['BRALOLI', 'DORVIKLI']


def test_absent_nodes_are_not_found():
    with SimServer(devices=['dev1'], knobs={'stream_interval_ms': 0},
                   absent=['/dev1/demods/*/oscselect', '/dev1/system/impedance']) as srv:
        client, _, _ = connect(srv)
        assert get_value(client, 1, '/dev1/demods/3/oscselect') == []
        assert get_value(client, 2, '/dev1/system/impedance/freqlimit4t/0/freq') == []
        assert len(get_value(client, 3, '/dev1/demods/3/order')) == 1
        assert srv.command({'cmd': 'remove', 'path': '/dev1/imps/0/*'})['removed']
        assert get_value(client, 4, '/dev1/imps/0/enable') == []
        client.close()


def rising_edges(rec, mask):
    high = (rec['trigger'] & mask) != 0
    starts = np.flatnonzero(high & ~np.concatenate([[False], high[:-1]]))
    return [(int(rec['timestamp'][i]), int(rec['trigger'][i]) >> 18) for i in starts]


def test_awg_value_mode_sets_the_node_and_pulses_the_trigger(linear):
    srv, client = linear
    srv.set_knob('settle_delay', 0.0)
    target = b'/dev1/sigouts/0/offset'
    client.send(9, 1, U32.pack(len(target)) + target, path='/dev1/raw/awgs/0/sweeps/0/node')
    assert client.expect(10, 1) == U32.pack(1)
    client.expect(15, 1)
    write_int(client, 2, '/dev1/raw/awgs/0/sweeps/0/mode', 1)
    write_int(client, 3, '/dev1/raw/awgs/0/sweeps/0/enable', 1)
    streamed, _, _ = connect(srv)       # samples on their own connection, so replies stay in order
    subscribe(streamed, 4, '/dev1/demods/0/sample')
    srv.advance(ticks=10 * DT)
    write_double(client, 5, '/dev1/raw/awgs/0/sweeps/0/value', 0.5)
    first = srv.clock.now()
    srv.advance(ticks=20 * DT)
    write_double(client, 6, '/dev1/raw/awgs/0/sweeps/0/value', 0.75)
    second = srv.clock.now()
    srv.advance(ticks=20 * DT)
    rec = samples(streamed, DEMOD_DTYPE, 50)
    streamed.close()
    edges = rising_edges(rec, 1024)
    assert [index for _, index in edges] == [0, 1]
    assert edges[0][0] == first + DT     # from the first sample after the write's own tick
    assert ((rec['trigger'] & 1024) != 0).sum() == 10        # two pulses of 5 ms
    [(_, _, _, raw)] = get_value(client, 7, '/dev1/sigouts/0/offset')
    assert struct.unpack('<Qd', raw)[1] == 0.75
    assert second > first


def test_awg_trigger_mode_runs_by_itself_and_can_jump(linear):
    srv, client = linear
    srv.set_knob('settle_delay', 0.0)
    srv.set_knob('drive_node', 'raw/awgs/0/sweeps/0/value')
    srv.set_knob('awg_trigger', 2)
    srv.set_knob('awg_index_jump', [4, 3])
    write_int(client, 1, '/dev2/raw/awgs/0/sweeps/0/mode', 0)
    write_int(client, 2, '/dev2/raw/awgs/0/sweeps/0/count', 10)
    write_int(client, 3, '/dev2/raw/awgs/0/sweeps/0/enable', 1)
    subscribe(client, 4, '/dev2/demods/0/sample')
    srv.advance(ticks=500 * DT)     # ten intervals of 50 ms
    rec = samples(client, DEMOD_DTYPE, 500)
    edges = rising_edges(rec, 4096)
    assert [index for _, index in edges] == [0, 1, 2, 3, 4, 8, 9]
    assert np.all(np.diff([ts for ts, _ in edges]) == 50 * DT)
    # x follows the point index from each pulse on.
    for ts, index in edges:
        at = rec['timestamp'].astype(np.int64) >= ts
        assert rec['x'][np.argmax(at)] == 1e-6 * index


@pytest.mark.parametrize("tone", [[250.0, 0.5], "-125.5,2e-3"])
def test_tone_makes_demodulator_samples_a_complex_tone(tone):
    with SimServer(devices=['dev1'], knobs={'stream_interval_ms': 0, 'tone': tone}) as srv:
        client, _, _ = connect(srv)
        subscribe(client, 1, '/dev1/demods/1/sample')
        srv.advance(ticks=200 * DT)
        got = samples(client, DEMOD_DTYPE, 200)
        client.close()
    offset, amplitude = [float(v) for v in (tone.split(',') if isinstance(tone, str) else tone)]
    t = got['timestamp'].astype(np.float64) / 60e6
    np.testing.assert_allclose(got['x'] + 1j * got['y'], amplitude * np.exp(2j * np.pi * offset * t), rtol=0,
                               atol=1e-12 * amplitude)
    assert np.all(got['frequency'] == 1e5)
    # One spectral line, at the offset from the demodulation frequency.
    spectrum = np.fft.fft(got['x'] + 1j * got['y'])
    frequencies = np.fft.fftfreq(len(got), d=1e-3)
    assert frequencies[np.argmax(np.abs(spectrum))] == pytest.approx(offset, abs=1000.0 / len(got))


def test_tone_must_be_an_offset_and_an_amplitude():
    with SimServer(devices=['dev1']) as srv:
        for bad in ([1.0], 'x,y', 5):
            with pytest.raises(ValueError):
                srv.set_knob('tone', bad)
        srv.set_knob('tone', None)
