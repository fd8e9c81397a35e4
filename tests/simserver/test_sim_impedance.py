"""The impedance unit for compensations: the nodes of the ARVEL and CIMRA families, samples that follow
the load the knobs describe, and calibration images uploaded as byte vectors and kept."""
import struct

import numpy as np
import pytest

from sim_client import connect, node_data
from qvsim import SimServer
from qvsimlib.streaming import DEMOD_DTYPE, IMPEDANCE_DTYPE
from test_sim_instrument_model import DT, get_value, samples, subscribe, write_double, write_int


@pytest.fixture
def families():
    with SimServer(devices=['dev1', 'dev2', 'dev3', 'dev4'], device_types={'dev1': 'ARVELLI', 'dev2': 'CIMRALI', 'dev3': 'BRALOLI'},
                   knobs={'stream_interval_ms': 0, 'response': 'load', 'load_r': 1000.0, 'load_c': 1e-9}) as srv:
        client, _, _ = connect(srv)
        yield srv, client
        client.close()


def test_family_nodes(families):
    srv, _ = families
    for device in ('dev1', 'dev2', 'dev3'):
        for rel in ('imps/0/output/demod', 'imps/0/calib/user/enable', 'sigouts/0/amplitudes/3',
                    'system/impedance/calib/user/data', 'raw/impedance/calib/user/binarydata',
                    'raw/impedance/calib/freqlimit4t/7/range', 'system/compdelay/delays/1'):
            assert srv.command({'cmd': 'get', 'path': '/%s/%s' % (device, rel)})['ok'], rel
    assert srv.command({'cmd': 'get', 'path': '/dev2/system/boardrevisions/0'})['value'] == '1.4'
    # A device of no named type has no impedance unit for compensations.
    assert not srv.command({'cmd': 'get', 'path': '/dev4/imps/0/output/demod'})['ok']
    assert srv.command({'cmd': 'get', 'path': '/dev1/dalvos/0/tamp/0/currentgain'})['value'] == 1000
    assert not srv.command({'cmd': 'get', 'path': '/dev1/system/boardrevisions/0'})['ok']
    assert not srv.command({'cmd': 'get', 'path': '/dev2/dalvos/0/tamp/0/offset'})['ok']
    # The limits to use start as the instrument's own.
    assert srv.command({'cmd': 'get', 'path': '/dev3/raw/impedance/calib/freqlimit2t/2/freq'})['value'] == 1e5


def test_samples_follow_the_load(families):
    srv, client = families
    write_double(client, 1, '/dev2/oscs/0/freq', 2000.0)
    write_double(client, 2, '/dev2/sigouts/0/amplitudes/0', 0.2)
    for ref, path in enumerate(('/dev2/imps/0/sample', '/dev2/demods/0/sample', '/dev2/demods/1/sample'), 3):
        subscribe(client, ref, path)
    srv.advance(ticks=20 * DT)  # the impedance stream runs at 100 Sa/s
    z = 1.0 / (1.0 / 1000.0 + 1j * 2 * np.pi * 2000.0 * 1e-9)
    current = 0.2 / (z + 50.0)
    got = {}
    while len(got) < 3:
        msg_type, ref, body = client.recv()
        if msg_type == 15 and ref == 0:
            vt, _, path, raw = node_data(body)
            if vt in (3, 68):
                got[path] = np.frombuffer(raw, dtype=IMPEDANCE_DTYPE if vt == 68 else DEMOD_DTYPE)
    imp = got['/dev2/imps/0/sample']
    assert np.allclose(imp['realz'], z.real) and np.allclose(imp['imagz'], z.imag)
    voltage, through = got['/dev2/demods/0/sample'], got['/dev2/demods/1/sample']
    assert np.allclose(voltage['x'], (current * z).real) and np.allclose(voltage['y'], (current * z).imag)
    assert np.allclose(through['x'], current.real) and np.allclose(through['y'], current.imag)


def test_a_short_and_a_changed_load(families):
    srv, client = families
    srv.set_knob('load_r', 0.0)
    srv.set_knob('load_l', 1e-6)
    write_double(client, 1, '/dev3/oscs/0/freq', 1e4)
    subscribe(client, 2, '/dev3/imps/0/sample')
    srv.advance(ticks=20 * DT)
    rec = samples(client, IMPEDANCE_DTYPE, 2)
    assert np.all(rec['realz'] == 0.0) and np.allclose(rec['imagz'], 2 * np.pi * 1e4 * 1e-6)


def test_uploaded_images_are_kept(families):
    srv, client = families
    image = bytes(range(256)) * 3 + b'\x01'
    client.send(31, 7, struct.pack('<QQIB', len(image), 0, len(image), 0) + image,
                path='/dev2/raw/impedance/calib/internal/binarydata')
    client.expect(32, 7)
    kept = srv.command({'cmd': 'get', 'path': '/dev2/raw/impedance/calib/internal/binarydata'})['value']
    assert kept['elementType'] == 0 and bytes(kept['vector']) == image
