"""The example programs run against the simulated data server: they report what really happened."""
import os
import re
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'simserver'))

from qvsim import SimServer  # noqa: E402

BUILD = os.environ.get('VEXAL_BUILD_DIR', os.path.join(HERE, '..', '..', 'build'))


def example(name):
    path = os.path.join(BUILD, 'examples', name)
    if not os.access(path, os.X_OK):
        pytest.skip('example %s is not built' % name)
    return path


def run(*args, **environment):
    # The programs carry their own sanitizer runtime in sanitizer builds; the one preloaded into
    # this interpreter for the module must not reach them.
    env = {name: value for name, value in os.environ.items() if name != 'LD_PRELOAD'}
    env.update(environment)
    return subprocess.run(args, capture_output=True, text=True, timeout=60, env=env)


@pytest.fixture
def server():
    with SimServer(devices=['dev1234']) as srv:
        yield srv


def test_session_demo_passes_on_a_complete_stream(server, tmp_path):
    done = run(example('session_demo'), '127.0.0.1', str(server.port), 'dev1234', str(tmp_path / 'log.py'))
    assert done.returncode == 0, done.stdout + done.stderr
    assert 'Samples were lost' not in done.stdout


def test_session_demo_fails_when_the_stream_has_a_gap(server, tmp_path):
    # The server leaves out one stream message: the samples of that message are lost.
    server.command({'cmd': 'fault', 'on': 'stream', 'after': 3, 'action': 'drop'})
    done = run(example('session_demo'), '127.0.0.1', str(server.port), 'dev1234', str(tmp_path / 'log.py'))
    assert done.returncode == 1, done.stdout + done.stderr
    assert 'Samples were lost: the stream has a gap.' in done.stdout


def test_probe_prints_values_that_read_back_exactly(server):
    for value in (1 / 3, 0.1, 1234.5678901234567, -2.5e-300):
        server.command({'cmd': 'add', 'path': '/dev1234/t/x', 'kind': 'double', 'value': value})
        done = run(example('binmsg_probe'), '--host', '127.0.0.1', '--port', str(server.port), 'get', '/dev1234/t/x')
        assert done.returncode == 0, done.stderr
        assert float(done.stdout) == value, done.stdout
    server.command({'cmd': 'add', 'path': '/dev1234/t/z', 'kind': 'complex', 'value': [0.1, -1 / 3]})
    done = run(example('binmsg_probe'), '--host', '127.0.0.1', '--port', str(server.port), 'get', '/dev1234/t/z')
    assert complex(done.stdout.strip().replace('i', 'j')) == complex(0.1, -1 / 3), done.stdout


def test_probe_reports_the_first_real_error(server):
    # The server refuses the first read; the fallback reads that follow must not replace its error.
    server.command({'cmd': 'fault', 'on': 'request', 'type': 4, 'action': 'error', 'status': 0x8013,
                    'text': 'device busy'})
    done = run(example('binmsg_probe'), '--host', '127.0.0.1', '--port', str(server.port), 'get',
               '/dev1234/demods/0/rate')
    assert done.returncode == 1
    assert 'device busy' in done.stderr, done.stderr


def test_probe_reports_the_first_refusal_when_no_reader_fits(server):
    server.command({'cmd': 'add', 'path': '/dev1234/t/v', 'kind': 'vector',
                    'value': {'elementType': 2, 'vector': [1, 2]}})
    done = run(example('binmsg_probe'), '--host', '127.0.0.1', '--port', str(server.port), 'get', '/dev1234/t/v')
    assert done.returncode == 1
    assert done.stderr == 'error: Illegal data type during processing of get command data.\n', done.stderr


def test_foundation_demo_logs_into_the_temporary_folder_and_stops_its_worker(tmp_path):
    env_dir = tmp_path / 'tmp'
    env_dir.mkdir()
    done = run(example('foundation_demo'), TMPDIR=str(env_dir))
    assert done.returncode == 0, done.stdout + done.stderr
    assert 'result 0x4003: class 0x4000, "Value or node not found"' in done.stdout
    assert 'worker thread ran and stopped cleanly' in done.stdout, done.stdout
    assert 'caught: QVAPITimeoutException' in done.stdout
    logs = list((env_dir / 'vexal-demo-logs').rglob('*.log'))
    assert logs, 'no log file under %s' % env_dir
    text = ''.join(log.read_text() for log in logs)
    assert 'Demo started' in text and 'Demo finished' in text, text



def python_example(name):
    return [sys.executable, os.path.join(HERE, '..', '..', 'examples', name)]


def run_python(*args, **environment):
    # The environment stays as the test got it (in sanitizer builds the runtime preloaded for the module).
    return subprocess.run(args, capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, 'python'), **environment))


# Every example with the arguments of its README line: the same log file and the same folder each time.
EXAMPLES = {
    'python_session': lambda port, tmp: python_example('python_session.py') + ['127.0.0.1', port, 'dev1234',
                                                                                str(tmp / 'session_log.py')],
    'python_session_own_log': lambda port, tmp: python_example('python_session.py') + ['127.0.0.1', port, 'dev1234'],
    'python_sweeper': lambda port, tmp: python_example('python_sweeper.py') + ['127.0.0.1', port, 'dev1234', str(tmp)],
    'session_demo': lambda port, tmp: [example('session_demo'), '127.0.0.1', port, 'dev1234',
                                       str(tmp / 'session_log.py')],
    'binmsg_probe_get': lambda port, tmp: [example('binmsg_probe'), '--port', port, 'get', '/dev1234/demods/0/rate'],
    'binmsg_probe_list': lambda port, tmp: [example('binmsg_probe'), '--port', port, 'list', '/dev1234/demods/0'],
    'foundation_demo': lambda port, tmp: [example('foundation_demo')],
    'qvapi_example': lambda port, tmp: [example('qvapi_example'), '127.0.0.1', port, 'dev1234'],
}


@pytest.mark.parametrize('name', sorted(EXAMPLES))
def test_every_example_runs_again_with_the_same_arguments(server, tmp_path, name):
    command = EXAMPLES[name](str(server.port), tmp_path)
    runner = run_python if name.startswith('python_') else run
    for attempt in ('first', 'second'):
        done = runner(*command, TMPDIR=str(tmp_path))
        assert done.returncode == 0, '%s run:\n%s%s' % (attempt, done.stdout, done.stderr)


def test_the_session_example_without_a_log_file_prints_a_fresh_temporary_one(server, tmp_path):
    logs = []
    for _ in range(2):
        done = run_python(*EXAMPLES['python_session_own_log'](str(server.port), tmp_path), TMPDIR=str(tmp_path))
        assert done.returncode == 0, done.stdout + done.stderr
        [log] = re.findall(r'^---- command log (.*)$', done.stdout, re.M)
        assert os.path.dirname(log) == str(tmp_path)
        assert "daq.subscribe('/dev1234/demods/0/sample')" in open(log).read()
        logs.append(log)
    assert logs[0] != logs[1]
