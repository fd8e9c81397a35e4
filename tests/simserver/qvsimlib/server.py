"""The simulated data server: listening socket, shared tree and clock, knobs, fault rules and request log."""
import re
import select
import socket
import threading
import time

from . import handshake as hs
from .faults import FaultBook
from .instruments import build_tree, device_nodes
from .mds import SyncModel
from .model import InstrumentModel
from .session import ClientSession
from .streaming import SimClock

DEFAULT_KNOBS = {
    'banner': 'current',            # "current", "legacy" or a literal banner line
    'banner_revision': None,        # revision number written into the banner (any digits, also > 32 bits)
    'banner_delay_ms': 0,           # wait before the banner; negative: never send it
    'hello': 'hello',               # after an accepted client line: hello | status | other | none | close | flood
    'hello_flood_bytes': 1 << 31,   # block length that the hello "flood" announces; zeros follow
    'hello_delay_ms': 0,            # wait before the answer to an accepted client line
    'hello_status': 0x800C,
    'hello_text': 'Connection refused by the simulated data server.',
    'refusal': 'status',            # answer to a refused client line: status (then close) | close
    'min_client_version': hs.version_text(hs.MIN_CLIENT_VERSION),
    'timed_values': None,           # None: time stamps on values except with the legacy banner
    'list_separator': '\n',
    'stream_interval_ms': 10,       # wall time between clock steps; 0: the clock moves only on "advance"
    'max_samples_per_message': 1000,
    'vector_frame_bytes': 32768,
    'send_chunk_bytes': 0,          # > 0: every send carries at most this many bytes ...
    'send_chunk_pause_ms': 1,       # ... with this pause between two sends
    'link_bytes_per_s': 0,          # > 0: every session sends at most this many bytes a second (a slow link)
    # Instrument behaviour (qvsimlib/model.py):
    'settle_delay': 0.0,            # simulated seconds between a setting's write and its effect on samples
    'response': None,               # "linear": x, y (realz, imagz) = gain times the drive value plus offset
    'x_gain': 1e-6,
    'y_gain': -5e-7,
    'x_offset': 0.0,
    'y_offset': 0.0,
    'drive_node': '',               # device node whose value drives x and y; empty: the sample's frequency
    'load_r': 1000.0,               # with response "load": the load's resistance (0: a short) ...
    'load_c': 0.0,                  # ... its parallel capacitance ...
    'load_l': 0.0,                  # ... and its series inductance
    'tone': None,                   # [offset Hz, amplitude]: demodulator x + iy is that complex tone
    'square': None,                 # [period s, amplitude]: demodulator x is a square wave, rising at whole periods
    'awg_trigger': 0,               # AWG trigger 0..3: trigger word bit 10 + n
    'awg_pulse_width': 0.005,       # simulated seconds a trigger bit stays raised
    'awg_interval': 0.05,           # simulated seconds between the points of a trigger-mode run
    'awg_index_jump': None,         # [index, skip]: a trigger-mode run leaves out `skip` points after `index`
    'pid_best': [2.0, 2000.0, 0.0],  # the gains P, I, D at which a PID's error noise is smallest
    'pid_noise': 1e-3,              # standard deviation of the error noise at the best gains
    # Multi-device synchronisation (qvsimlib/mds.py):
    'mds_loop': None,               # device ids in the order of the trigger cable loop; none: the device order
    'mds_delays': None,             # {device: ticks} measured at start code 3
    'mds_silent': None,             # [[device, start code], ...] never acknowledged
    'mds_error': None,              # [[device, start code], ...] answered with the error flag
    'qa_result_rate': 100.0,        # quantum analyzer results per simulated second on each result path
    'elf_progress_step': 50.0,      # percent an AWG core's elf/progress advances per read while loading
}

_DEVICE = re.compile(r'dev[0-9]+')
# Knobs whose value is used as a number; a text there is refused when it is set, not when it is used.
_NUMERIC_KNOBS = ('banner_delay_ms', 'hello_delay_ms', 'hello_status', 'hello_flood_bytes',
                  'stream_interval_ms',
                  'max_samples_per_message', 'vector_frame_bytes', 'send_chunk_bytes', 'send_chunk_pause_ms',
                  'link_bytes_per_s',
                  'load_r', 'load_c', 'load_l', 'pid_noise', 'qa_result_rate', 'elf_progress_step')
# Knobs that hold a list of numbers (on the command line separated by commas): how many, and what.
_NUMBER_LIST_KNOBS = {'tone': (2, 'none or [offset, amplitude]'), 'square': (2, 'none or [period, amplitude]'),
                      'pid_best': (3, 'three numbers p, i, d')}


class SimServer:
    """A data server on 127.0.0.1 for tests: start(), stop(), command(dict) and the request log."""

    def __init__(self, port=0, devices=('dev1234',), clockbase=60e6, clock_start=0, knobs=None,
                 usage_event_node=True, revision=None, control=False, device_types=None, absent=(),
                 settings_nodes=None, qa_results=0):
        self.requested_port = int(port)
        self.settings_nodes = None if settings_nodes is None else int(settings_nodes)
        self.qa_results = int(qa_results)
        self.devices = [d.lower() for d in devices]
        self.device_types = {d.lower(): t for d, t in (device_types or {}).items()}
        self.absent = list(absent)
        for d in self.devices:
            if not _DEVICE.fullmatch(d):
                raise ValueError('device ids look like dev1234: %r' % d)
        self._lock = threading.Lock()
        self.knobs = dict(DEFAULT_KNOBS)
        for name, value in (knobs or {}).items():
            self.set_knob(name, value)
        self.clock = SimClock(clockbase, clock_start)
        self._usage_event_node = usage_event_node
        self._revision = revision
        self.tree = None
        self.faults = FaultBook()
        self.stopping = False
        self._stop_event = threading.Event()
        self.port = None
        self.control_port = None
        self._want_control = control
        self._control = None
        self._listener = None
        self._threads = []
        self._sessions = {}
        self._next_session = 1
        self._scope_sequences = {}
        self._log = []
        self._log_cond = threading.Condition()

    # ----- life
    def start(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._listener.bind(('127.0.0.1', self.requested_port))
            self._listener.listen(16)
        except OSError:
            self._listener.close()
            raise
        self._listener.setblocking(False)
        self._wake_r, self._wake_w = socket.socketpair()
        self.port = self._listener.getsockname()[1]
        self.tree = build_tree(self.devices, self.clock.clockbase, self._revision_node(), self._usage_event_node,
                               self.port, self.device_types, self.settings_nodes, self.qa_results)
        for pattern in self.absent:
            self.tree.remove(pattern)
        self.model = InstrumentModel(self.tree, self.clock, self.knobs_snapshot)
        for device in self.devices:
            self.model.add_device(device)
        self.sync_model = SyncModel(self.tree, self.clock, self.knobs_snapshot, lambda: list(self.devices))
        if self._want_control:
            from .control import ControlServer
            self._control = ControlServer(self)
            self.control_port = self._control.start()
        for target, name in ((self._accept_loop, 'qvsim-accept'), (self._tick_loop, 'qvsim-clock')):
            thread = threading.Thread(target=target, name=name, daemon=True)
            thread.start()
            self._threads.append(thread)
        return self

    def stop(self):
        if self.stopping:
            return
        self.stopping = True
        self._stop_event.set()
        self._wake_w.send(b'x')
        if self._control is not None:
            self._control.stop()
        for session in self.sessions():
            session.wake()
        for session in self.sessions():
            session.join(2.0)
        for thread in self._threads:
            thread.join(2.0)
        for sock in (self._listener, self._wake_r, self._wake_w):
            try:
                sock.close()
            except OSError:
                pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _revision_node(self):
        if self._revision is not None:
            return self._revision
        # The revision node tells the same version as the banner the server starts with.
        rev = self.knobs['banner_revision']
        if rev is not None and str(rev).isdigit() and int(rev) <= 0xFFFFFFFF:
            return int(rev)
        return hs.LEGACY_REVISION if hs.is_legacy_banner(self.knobs['banner']) else hs.CURRENT_REVISION

    def _accept_loop(self):
        while not self.stopping:
            ready, _, _ = select.select([self._listener, self._wake_r], [], [])
            if self.stopping:
                return
            try:
                sock, _ = self._listener.accept()
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                return
            sock.setblocking(True)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._lock:
                if self.stopping:
                    sock.close()
                    return
                session = ClientSession(self, sock, self._next_session)
                self._next_session += 1
                self.log_event({'kind': 'connect', 'session': session.id})
                # Started before it is registered, so that stop() never meets a session whose thread
                # has not started; its end waits for this lock and so finds it registered.
                session.start()
                self._sessions[session.id] = session

    def _tick_loop(self):
        # Whole steps, as many as the wall time since the interval was set asks for: a step that
        # comes late is made up by the next one, so the clock keeps pace with wall time.
        started = seen = None
        taken = 0
        while not self.stopping:
            interval = float(self.knobs['stream_interval_ms'])
            if interval <= 0:
                started = None
                self._stop_event.wait(0.02)
                continue
            if started is None or interval != seen:
                started, taken, seen = time.monotonic(), 0, interval
            due = started + (taken + 1) * interval / 1000.0
            if self._stop_event.wait(max(0.0, due - time.monotonic())):
                return
            steps = int((time.monotonic() - started) * 1000.0 / interval) - taken
            if steps > 0:
                taken += steps
                self.advance(ticks=round(self.clock.clockbase * interval / 1000.0) * steps)

    # ----- state shared with sessions
    def knobs_snapshot(self):
        with self._lock:
            return dict(self.knobs)

    def set_knob(self, name, value):
        if name not in DEFAULT_KNOBS:
            raise KeyError('unknown knob %r' % name)
        if name in _NUMERIC_KNOBS and not (value is None and name.endswith('_delay_ms')):
            try:
                float(value)
            except (TypeError, ValueError):
                raise ValueError('knob %s needs a number, not %r' % (name, value)) from None
        if name in ('hello',) and value not in ('hello', 'status', 'other', 'none', 'close', 'flood'):
            raise ValueError('hello must be hello, status, other, none, close or flood')
        if name == 'refusal' and value not in ('status', 'close'):
            raise ValueError('refusal must be status or close')
        if name == 'min_client_version':
            hs.parse_version(value)
        if name in ('mds_silent', 'mds_error') and value is not None:
            # Each entry a pair: a flat [device, code] would fail only at the device's next start code.
            if not isinstance(value, list) or not all(
                    isinstance(pair, list) and len(pair) == 2 and isinstance(pair[0], str)
                    and isinstance(pair[1], int) and not isinstance(pair[1], bool) for pair in value):
                raise ValueError('%s must be [[device, start code], ...], not %r' % (name, value))
        if name == 'response' and value not in (None, 'linear', 'load'):
            raise ValueError('response must be none, linear or load')
        if name in _NUMBER_LIST_KNOBS and value is not None:
            count, text = _NUMBER_LIST_KNOBS[name]
            try:
                # On the command line: numbers separated by commas.
                value = [float(v) for v in (value.split(',') if isinstance(value, str) else value)]
                if len(value) != count:
                    raise ValueError
            except (TypeError, ValueError):
                raise ValueError('%s must be %s, not %r' % (name, text, value)) from None
        with self._lock:
            self.knobs[name] = value

    def sessions(self):
        with self._lock:
            return list(self._sessions.values())

    def scope_sequence(self, path, given=None, counters=1):
        """The shot counter of a scope path's next shot: `given`, else one past the last counter that path
        sent, as an instrument numbers its shots (24 bits, from 1). A shot that uses `counters` numbers (a
        counter change within it) leaves the next shot the number after them."""
        with self._lock:
            number = (self._scope_sequences.get(path, 0) + 1 if given is None else int(given)) & 0xFFFFFF
            self._scope_sequences[path] = (number + counters - 1) & 0xFFFFFF
            return number

    def session(self, session_id):
        with self._lock:
            return self._sessions.get(session_id)

    def session_ended(self, session, reason):
        with self._lock:
            self._sessions.pop(session.id, None)
        self.log_event({'kind': 'disconnect', 'session': session.id, 'reason': reason})

    def advance(self, ticks=None, steps=1):
        now = self.clock.advance(ticks, steps)
        self.sync_model.on_clock(now)
        for session in self.sessions():
            session.wake()
        return now

    def connect_device(self, device):
        device = device.lower()
        if not _DEVICE.fullmatch(device) or device in self.devices:
            return
        self.devices.append(device)
        for node in device_nodes(device, self.clock.clockbase, self.device_types.get(device), self.settings_nodes,
                                 self.qa_results):
            self.tree.add(node)
        for pattern in self.absent:
            self.tree.remove(pattern)
        self.model.add_device(device)
        text = ','.join(d.upper() for d in self.devices)
        self.tree.set_from_control('/qv/devices/connected', text, self.clock.now())

    # ----- request log
    def log_event(self, entry):
        with self._log_cond:
            entry['seq'] = len(self._log)
            self._log.append(entry)
            self._log_cond.notify_all()

    def events(self, since=0, kind=None):
        with self._log_cond:
            items = self._log[since:]
        return [e for e in items if kind is None or e.get('kind') == kind]

    def requests(self, since=0):
        """Requests received from clients, in arrival order (across sessions)."""
        return self.events(since, 'request')

    def clear_log(self):
        with self._log_cond:
            self._log = []

    def log_length(self):
        with self._log_cond:
            return len(self._log)

    def wait_for(self, predicate, timeout=2.0):
        """Wait until predicate(events) is true; returns the final truth value."""
        end = time.monotonic() + timeout
        with self._log_cond:
            while True:
                if predicate(list(self._log)):
                    return True
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self._log_cond.wait(left)

    # ----- control commands (also reachable over the control channel)
    def command(self, cmd):
        from .control import execute
        return execute(self, cmd)
