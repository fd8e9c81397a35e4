"""The simulated data server as a separate process with its control channel, for clients that hold
the interpreter lock while they wait for the server (the Python binding) and for scripts."""
import json
import os
import socket
import subprocess
import sys
import threading
import time

QVSIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'qvsim.py')


class Control:
    """The control channel: call it with the command's fields, get the answer as a dict."""

    def __init__(self, port, timeout=10.0):
        self.timeout = timeout
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        self.stream = self.sock.makefile('rwb')
        # Tests call it from several threads: each command and its answer take the channel in turn.
        self.lock = threading.Lock()

    def __call__(self, **cmd):
        with self.lock:
            # A command that waits (its own timeout_ms) answers only when its wait ends: the channel waits
            # that long and then its usual time for the answer.
            self.sock.settimeout(self.timeout + cmd.get('timeout_ms', 0) / 1000.0)
            self.stream.write(json.dumps(cmd).encode() + b'\n')
            self.stream.flush()
            return json.loads(self.stream.readline())

    def close(self):
        self.stream.close()
        self.sock.close()


def launch(*args):
    """Starts qvsim.py with the arguments; returns the process, the data server port and the control port."""
    # The server is no part of the library: a sanitizer runtime preloaded for the tests' interpreter
    # would only slow it down below the stream rates the tests ask of it.
    env = {name: value for name, value in os.environ.items() if name != 'LD_PRELOAD'}
    proc = subprocess.Popen([sys.executable, QVSIM, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    first = proc.stdout.readline().decode()
    second = proc.stdout.readline().decode()
    assert first.startswith('PORT ') and second.startswith('CONTROL '), (first, second, proc.stderr.read())
    return proc, int(first.split()[1]), int(second.split()[1])


class SimProcess:
    """A running server process: `port`, `control(...)`; `stop()` or a `with` block ends it."""

    def __init__(self, *args):
        self.proc, self.port, self.control_port = launch(*args)
        self.control = Control(self.control_port)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def requests(self, **filters):
        return self.control(cmd='requests', **filters)['requests']

    def streamed(self, path):
        """Whether the server streams `path` (any case) to one of its sessions."""
        path = path.lower()
        return any(path in [p.lower() for p in session['streams'] + session['subscribed']]
                   for session in self.control(cmd='sessions')['sessions'])

    def wait_streamed(self, path, timeout=60.0):
        """Waits until the server streams `path` to a session; False if it does not within `timeout`.
        A client that subscribes from a thread or session of its own (a module) has its subscription
        at the server only some time later: a clock step sent before it does not reach that client."""
        end = time.monotonic() + timeout
        while not self.streamed(path):
            if time.monotonic() > end:
                return False
            time.sleep(0.005)
        return True

    def stop(self):
        self.control.close()
        # Closing stdin ends the server; terminate only one that does not follow.
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait(5)
        self.proc.stdout.close()
        self.proc.stderr.close()
