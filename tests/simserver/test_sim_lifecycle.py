"""The server's life: stopping while a connection is being taken up, and a server started in the
background of a terminal."""
import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time

from qvsim import SimServer
from qvsimlib import server as server_module
from sim_process import QVSIM


def test_stop_while_a_connection_is_being_taken_up(monkeypatch):
    # The session of a new connection starts late: stop() runs meanwhile and must not meet a session
    # thread that never started.
    real_start = server_module.ClientSession.start
    starting = threading.Event()

    def late_start(session):
        starting.set()
        time.sleep(0.5)
        real_start(session)

    monkeypatch.setattr(server_module.ClientSession, 'start', late_start)
    srv = SimServer().start()
    client = socket.create_connection(('127.0.0.1', srv.port))
    try:
        assert starting.wait(5)
        srv.stop()
    finally:
        client.close()
    assert srv.stopping


def process_state(pid):
    with open('/proc/%d/stat' % pid) as f:
        return f.read().rsplit(')', 1)[1].split()[0]


def read_until(fd, pattern, timeout):
    text, end = '', time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                text += os.read(fd, 4096).decode(errors='replace')
            except OSError:
                break
            found = re.search(pattern, text)
            if found:
                return found
    raise AssertionError('%r not seen in %r' % (pattern, text))


def test_started_with_ampersand_in_a_terminal_it_keeps_serving(tmp_path):
    # An interactive shell in a terminal starts the server in the background, its stdin the terminal.
    out = tmp_path / 'out'
    command = '%s %s --port 0 > %s & echo "BG $!"; wait' % (sys.executable, QVSIM, out)
    shell, fd = pty.fork()
    if shell == 0:
        os.execv('/bin/bash', ['bash', '--norc', '--noprofile', '-i', '-c', command])
    server = None
    try:
        server = int(read_until(fd, r'BG (\d+)', 10).group(1))
        end = time.monotonic() + 10
        while 'PORT' not in (out.read_text() if out.exists() else ''):
            assert time.monotonic() < end, 'the server did not start'
            time.sleep(0.05)
        time.sleep(1.0)
        assert process_state(server) != 'T', 'the server was stopped for terminal input'
        port = int(out.read_text().split()[1])
        with socket.create_connection(('127.0.0.1', port), timeout=5) as client:
            assert client.recv(1)  # the banner: the server answers
    finally:
        for pid in (server, shell):
            if pid is not None:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        os.waitpid(shell, 0)
        os.close(fd)


# Runs the server's command line with an event whose wait holds the event's own lock throughout, as
# the standard event does for a moment each time its wait begins and ends.
HELD_WAIT = '''
import sys, threading, time
sys.path.insert(0, %r)
class HeldEvent(threading.Event):
    def wait(self, timeout=None):
        with self._cond:
            time.sleep(0.05 if timeout is None else timeout)
            return self._flag
threading.Event = HeldEvent
import qvsim
sys.exit(qvsim.main(sys.argv[1:]))
'''


def test_a_signal_while_the_main_loop_holds_its_event_ends_the_server():
    # A signal handler runs on the main thread between two of its steps; one that set the main loop's
    # event there would wait for a lock its own thread holds, and the server would never end.
    proc = subprocess.Popen([sys.executable, '-c', HELD_WAIT % os.path.dirname(QVSIM), '--ignore-stdin'],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert proc.stdout.readline().startswith(b'PORT ')
        time.sleep(0.3)
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(10) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()
