"""The command-line server and its control channel, as the C++ tests use them."""
import signal
import socket
import struct
import subprocess
import sys

import pytest

from sim_client import LINE_V4, RawClient
from sim_process import QVSIM, Control, launch


@pytest.fixture
def sim():
    proc, port, control_port = launch('--devices', 'dev1234,dev5678', '--knob', 'stream_interval_ms=0')
    control = Control(control_port)
    yield proc, port, control
    control.close()
    if proc.poll() is None:
        proc.terminate()
        proc.wait(5)
    proc.stdout.close()
    proc.stderr.close()
    proc.stdin.close()


def test_port_lines_and_a_request_round_trip(sim):
    proc, port, control = sim
    client = RawClient(port)
    assert client.read_line().startswith('qvDataServer V22.02 revision 220226577')
    client.send_raw(LINE_V4.encode())
    client.expect(1, 0)
    client.send(8, 1, struct.pack('<d', 3.5), path='/dev5678/demods/2/rate')
    client.expect(10, 1)
    client.expect(15, 1)
    assert control(cmd='wait_requests', count=1, name='setDouble')['matched']
    reqs = control(cmd='requests')['requests']
    assert [(r['name'], r['path'], r['value']) for r in reqs] == [('setDouble', '/dev5678/demods/2/rate', 3.5)]
    assert control(cmd='get', path='/dev5678/demods/2/rate')['value'] == 3.5
    handshake = control(cmd='requests', kind='handshake')['requests']
    assert handshake[0]['line'] == LINE_V4.rstrip('\n') and handshake[0]['accepted']
    client.close()


def test_control_commands(sim):
    proc, port, control = sim
    assert control(cmd='ping') == {'ok': True}
    assert control(cmd='knob', name='hello', value='status')['knobs']['hello'] == 'status'
    assert control(cmd='knob', name='nope', value=1)['ok'] is False
    assert control(cmd='set', path='/dev1234/demods/0/rate', value=77.0)['value'] == 77.0
    assert control(cmd='add', path='/dev1234/extra/value', kind='complex', value=[1, 2])['ok']
    assert control(cmd='get', path='/dev1234/extra/value')['value'] == [1.0, 2.0]
    assert control(cmd='advance', ticks=500)['ticks'] == 500
    assert control(cmd='clock')['clockbase'] == 60e6
    assert control(cmd='fault', type=4, action='drop')['rule']['action'] == 'drop'
    assert len(control(cmd='faults')['rules']) == 1
    assert control(cmd='clear_faults')['ok']
    assert control(cmd='bogus')['ok'] is False
    assert control(cmd='sessions')['sessions'] == []


def test_banner_and_knob_options():
    proc, port, control_port = launch('--api-banner', 'legacy', '--banner-revision', '40000',
                                      '--knob', 'hello=status', '--knob', 'hello_status=32780')
    try:
        client = RawClient(port)
        assert client.read_line().startswith('qvServer V14.02 revision 40000')
        client.send_raw(b'proto bin\n')
        assert struct.unpack_from('<H', client.expect(16, 0)) == (0x800C,)
        client.close()
    finally:
        proc.terminate()
        proc.communicate(timeout=5)


def test_bad_knob_is_refused():
    proc = subprocess.run([sys.executable, QVSIM, '--knob', 'nosuch=1'], capture_output=True, timeout=60)
    assert proc.returncode == 2 and b'bad knob' in proc.stderr


@pytest.mark.parametrize('args', [
    ['--nosuch'],
    ['--port'],
    ['--port', 'any'],
    ['--clockbase', 'fast'],
    ['--knob', 'hello=nonsense'],
    ['--knob', 'refusal=later'],
    ['--knob', 'banner_delay_ms=soon'],
    ['--knob', 'max_samples_per_message=many'],
    ['--knob', 'min_client_version=new'],
    ['--devices', 'scope1'],
])
def test_bad_option_values_exit_with_two(args):
    proc = subprocess.run([sys.executable, QVSIM, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert proc.returncode == 2, proc.stderr
    assert proc.stderr.startswith(b'qvsim: bad option: ') and proc.stderr.count(b'\n') == 1, proc.stderr


def test_a_port_in_use_is_refused_with_one_line():
    with socket.socket() as taken:
        taken.bind(('127.0.0.1', 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        proc = subprocess.run([sys.executable, QVSIM, '--port', str(port)], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
    assert proc.returncode == 2, proc.stderr
    assert proc.stderr == b'qvsim: bad port %d: Address already in use\n' % port
    assert proc.stdout == b''


@pytest.mark.parametrize('port', [70000, 65536, -1])
def test_a_port_outside_the_tcp_range_is_refused_with_one_line(port):
    proc = subprocess.run([sys.executable, QVSIM, '--port', str(port)], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    assert proc.returncode == 2, proc.stderr
    assert proc.stderr == b'qvsim: bad port %d: not a TCP port (0 to 65535)\n' % port
    assert proc.stdout == b''


def test_hello_none_keeps_the_accepted_client_waiting():
    proc, port, control_port = launch('--knob', 'hello=none')
    try:
        client = RawClient(port)
        client.read_line()
        client.send_raw(LINE_V4.encode())
        assert client.nothing_within(0.3)
        control = Control(control_port)
        assert control(cmd='knobs')['knobs']['hello'] == 'none'
        assert control(cmd='requests', kind='handshake')['requests'][0]['accepted']
        control.close()
        client.close()
    finally:
        proc.terminate()
        proc.communicate(timeout=5)


def test_stops_when_stdin_closes(sim):
    proc, port, control = sim
    proc.stdin.close()
    assert proc.wait(5) == 0


def test_stops_on_sigterm(sim):
    proc, port, control = sim
    proc.send_signal(signal.SIGTERM)
    assert proc.wait(5) == 0


def test_shutdown_command(sim):
    proc, port, control = sim
    assert control(cmd='shutdown')['ok']
    assert proc.wait(5) == 0


def test_device_types_and_absent_nodes_from_the_command_line():
    proc, _, control_port = launch('--devices', 'dev1,dev2', '--device-type', 'dev2=DORVIKLI',
                                   '--absent', '/dev*/demods/*/oscselect', '--knob', 'stream_interval_ms=0')
    control = Control(control_port)
    try:
        assert control(cmd='get', path='/dev2/features/devtype')['value'] == 'DORVIKLI'
        assert control(cmd='get', path='/dev1/features/devtype')['value'] == 'BRALOLI'
        assert not control(cmd='get', path='/dev1/demods/0/oscselect')['ok']
        assert control(cmd='get', path='/dev1/demods/0/order')['ok']
    finally:
        control.close()
        proc.terminate()
        proc.wait(5)
        for stream in (proc.stdout, proc.stderr, proc.stdin):
            stream.close()


def test_bad_device_type_option_exits_with_2():
    proc = subprocess.run([sys.executable, QVSIM, '--device-type', 'dev1'], capture_output=True, timeout=60)
    assert proc.returncode == 2 and b'bad device type' in proc.stderr
