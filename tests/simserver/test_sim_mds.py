"""Multi-device synchronisation in the simulated server: group locks, start codes and ready flags, delay
measurement, the trigger cable loop and the CIMRA pulse logic."""
import pytest

from qvsim import SimServer

DEVICES = ['dev10', 'dev20', 'dev30']


@pytest.fixture
def srv():
    with SimServer(devices=DEVICES, knobs={'stream_interval_ms': 0}) as server:
        yield server


def put(srv, path, value):
    srv.command({'cmd': 'set', 'path': path, 'value': value})


def value(srv, path):
    return srv.command({'cmd': 'get', 'path': path})['value']


def test_keepalive_locks_the_group_until_locked_is_written_zero(srv):
    assert value(srv, '/QV/MDS/GROUPS/1/LOCKED') == 0
    put(srv, '/QV/MDS/GROUPS/1/KEEPALIVE', 1)
    assert value(srv, '/QV/MDS/GROUPS/1/LOCKED') == 1
    assert value(srv, '/QV/MDS/GROUPS/2/LOCKED') == 0
    put(srv, '/QV/MDS/GROUPS/1/LOCKED', 0)
    assert value(srv, '/QV/MDS/GROUPS/1/LOCKED') == 0


@pytest.mark.parametrize('code, knobs, ready', [
    (2, {}, 4),
    (9, {}, 4),
    (0, {}, 0),
    (3, {'mds_silent': [['dev20', 3]]}, 0),
    (3, {'mds_silent': [['dev30', 3]]}, 4),       # another device's silence
    (3, {'mds_error': [['dev20', 3]]}, 0x10C),
    (2, {'mds_error': [['dev20', 3]]}, 4),        # another code
])
def test_start_codes_set_the_ready_flags(srv, code, knobs, ready):
    for name, setting in knobs.items():
        srv.set_knob(name, setting)
    put(srv, '/dev20/raw/mds/start', 5)
    put(srv, '/dev20/raw/mds/start', code)
    assert value(srv, '/dev20/raw/mds/ready') == ready


@pytest.mark.parametrize('knob', ['mds_silent', 'mds_error'])
@pytest.mark.parametrize('setting', [['dev20', 3], [['dev20']], [['dev20', '3']], [[3, 'dev20']], 'dev20'])
def test_start_code_knobs_refuse_entries_that_are_not_pairs(srv, knob, setting):
    answer = srv.command({'cmd': 'knob', 'name': knob, 'value': setting})
    assert answer['ok'] is False and 'ValueError' in answer['error']
    put(srv, '/dev20/raw/mds/start', 3)
    assert value(srv, '/dev20/raw/mds/ready') == 4


def test_delay_measurement_reports_the_configured_delays(srv):
    srv.set_knob('mds_delays', {'dev10': 10, 'dev30': 30})
    for device in DEVICES:
        put(srv, '/%s/raw/mds/start' % device, 3)
    assert [value(srv, '/%s/raw/mds/measure' % d) for d in DEVICES] == [10, 0, 30]


@pytest.mark.parametrize('loop, sender, seen', [
    (None, 'dev10', {'dev20'}),
    (None, 'dev30', {'dev10'}),
    (['dev10', 'dev30', 'dev20'], 'dev10', {'dev30'}),
    (['dev10', 'dev30', 'dev20'], 'dev20', {'dev10'}),
    (['dev10', 'dev20'], 'dev30', set()),   # a device outside the loop reaches nobody
])
def test_a_trigger_arrives_at_the_next_device_of_the_loop(srv, loop, sender, seen):
    srv.set_knob('mds_loop', loop)
    put(srv, '/%s/raw/mds/trigger' % sender, 1)
    arrived = {d for d in DEVICES if value(srv, '/%s/raw/mds/trigger' % d) & 1}
    assert arrived == seen
    for device in DEVICES:
        put(srv, '/%s/raw/mds/trigger' % device, 0)
    assert all(value(srv, '/%s/raw/mds/trigger' % d) == 0 for d in DEVICES)


def test_the_linking_pulse_reaches_every_device_of_the_loop(srv):
    srv.set_knob('mds_loop', ['dev10', 'dev20'])
    put(srv, '/dev10/raw/mds/start', 15)
    assert [value(srv, '/%s/raw/mds/trigger' % d) & 2 for d in DEVICES] == [2, 2, 0]


def test_cimra_logic_follows_the_clock_until_armed(srv):
    put(srv, '/dev10/raw/mds/enable', 1)
    assert value(srv, '/dev10/raw/mds/syncvalid') == 1
    assert value(srv, '/dev20/raw/mds/syncvalid') == 0
    now = srv.advance(ticks=int(srv.clock.clockbase))
    assert value(srv, '/dev10/raw/mds/timestamp') == now
    put(srv, '/dev10/raw/mds/dspreset', 1)
    assert value(srv, '/dev10/raw/mds/armed') == 1
    srv.advance(ticks=int(srv.clock.clockbase))
    assert value(srv, '/dev10/raw/mds/timestamp') == now
    put(srv, '/dev10/raw/mds/enable', 0)
    assert value(srv, '/dev10/raw/mds/armed') == 0
