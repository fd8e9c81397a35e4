"""Simulated instrument clock and the sample streams of subscribed nodes."""
import math
import struct
import threading

import numpy as np

from .framing import node_data_parts

DEMOD_DTYPE = np.dtype([('timestamp', '<u8'), ('x', '<f8'), ('y', '<f8'), ('frequency', '<f8'), ('phase', '<f8'),
                        ('dio', '<u4'), ('trigger', '<u4'), ('auxin0', '<f8'), ('auxin1', '<f8')])
AUXIN_DTYPE = np.dtype([('timestamp', '<u8'), ('ch0', '<f8'), ('ch1', '<f8')])
DIO_DTYPE = np.dtype([('timestamp', '<u8'), ('bits', '<u4'), ('pad', '<u4')])
IMPEDANCE_DTYPE = np.dtype([('timestamp', '<u8'), ('realz', '<f8'), ('imagz', '<f8'), ('frequency', '<f8'),
                            ('phase', '<f8'), ('flags', '<u4'), ('trigger', '<u4'), ('param0', '<f8'),
                            ('param1', '<f8'), ('drive', '<f8'), ('bias', '<f8')])
PID_ERROR_DTYPE = np.dtype([('timestamp', '<u8'), ('value', '<f8')])


MAX_SAMPLES_PER_STEP = 1000000
# Samples of one stream generated before the server sends again (rounded to whole messages).
PIECE_SAMPLES = 16384


# The test waveform's phase runs through 1000 steps; its sines and cosines are looked up, not computed.
_WAVE_ANGLE = 2.0 * math.pi * np.arange(1000) / 1000.0
_WAVE_X = 1e-3 * np.cos(_WAVE_ANGLE)
_WAVE_Y = 1e-3 * np.sin(_WAVE_ANGLE)


def _demod(model, node, ts, index):
    # Every field is written below, so the records need no zero fill first.
    rec = np.empty(len(ts), DEMOD_DTYPE)
    freq, x, y, trigger = model.demod_fields(node.path, ts)
    step = index % 1000
    rec['timestamp'] = ts
    rec['x'] = _WAVE_X[step] if x is None else x
    rec['y'] = _WAVE_Y[step] if y is None else y
    rec['frequency'] = freq
    rec['trigger'] = trigger
    rec['phase'] = _WAVE_ANGLE[step]
    rec['dio'] = index & 0xFF
    rec['auxin0'] = 0.5
    rec['auxin1'] = -0.5
    return rec


def _auxin(model, node, ts, index):
    rec = np.zeros(len(ts), AUXIN_DTYPE)
    rec['timestamp'] = ts
    rec['ch0'] = np.sin(index / 10.0)
    rec['ch1'] = np.cos(index / 10.0)
    return rec


def _dio(model, node, ts, index):
    rec = np.zeros(len(ts), DIO_DTYPE)
    rec['timestamp'] = ts
    rec['bits'] = (index & 0xFFFFFFFF).astype('<u4')
    return rec


def _impedance(model, node, ts, index):
    rec = np.zeros(len(ts), IMPEDANCE_DTYPE)
    freq, realz, imagz, trigger = model.impedance_fields(node.path, ts)
    rec['timestamp'] = ts
    rec['realz'] = 50.0 if realz is None else realz
    rec['imagz'] = -1.0 * (index % 7) if imagz is None else imagz
    rec['frequency'] = freq
    rec['trigger'] = trigger
    rec['drive'] = 0.1
    return rec


def _pid_error(model, node, ts, index):
    rec = np.zeros(len(ts), PID_ERROR_DTYPE)
    rec['timestamp'] = ts
    rec['value'] = model.pid_error(node.path, ts)
    return rec


def _qa_result(model, node, ts, index):
    """One vector value per time stamp: complex doubles, "qas/0/result/length" of them; element k of the
    result with index i on result path n is i + (n + k)j."""
    device, _, rest = node.path[1:].partition('/')
    length = int(_value(model.tree, '/%s/qas/0/result/length' % device, 4))
    n = int(rest.split('/')[-2])
    frames = []
    for t, i in zip(ts, index):
        values = np.empty(length, dtype='<c16')
        values.real = float(i)
        values.imag = n + np.arange(length)
        data = values.tobytes()
        header = struct.pack('<8I', 1, 0, 8, len(data), 0, 0, 0, 0)
        frames.append(struct.pack('<QH', int(t), 32 + len(data)) + header + data)
    return frames


# Stream kind -> (value type on the wire, record generator, rate node relative to the stream node's parent;
# None: the knob qa_result_rate). Vector streams (value type 67) give one frame per sample.
STREAM_KINDS = {
    'demod': (3, _demod, 'rate'),
    'auxin': (5, _auxin, 'rate'),
    'dio': (6, _dio, 'rate'),
    'impedance': (68, _impedance, 'rate'),
    'piderror': (32, _pid_error, 'rate'),
    'qaresult': (67, _qa_result, None),
}
# Demodulator samples are sent first in every round, the other streams after them.
STREAM_ORDER = {'demod': 0, 'auxin': 1, 'dio': 2, 'impedance': 3, 'piderror': 4, 'qaresult': 5}
VT_VECTOR = 67


def _value(tree, path, default):
    node = tree.node(path)
    return default if node is None or node.value is None else node.value


class SimClock:
    """The instrument clock: ticks at `clockbase` per simulated second, advanced only in whole steps.

    Time stamps depend only on the number of steps taken, never on wall time, so a test can
    predict every time stamp exactly.
    """

    def __init__(self, clockbase=60e6, start=0, step_ticks=None):
        self.clockbase = float(clockbase)
        self._ticks = int(start)
        self.step_ticks = int(step_ticks) if step_ticks else int(self.clockbase / 100)
        self._cond = threading.Condition()

    def now(self):
        with self._cond:
            return self._ticks

    def advance(self, ticks=None, steps=1):
        with self._cond:
            self._ticks += int(ticks) if ticks is not None else self.step_ticks * int(steps)
            self._cond.notify_all()
            return self._ticks


class StreamState:
    """Position of one subscribed stream: the time stamp of its next sample."""

    def __init__(self, node, clock_now, dt):
        self.node = node
        self.dt = dt
        self.next_ts = (clock_now // dt + 1) * dt


def stream_dt(tree, node, clockbase, knobs=None):
    value_type, _, rate_rel = STREAM_KINDS[node.stream]
    if rate_rel is None:
        rate = (knobs or {}).get('qa_result_rate', 100.0)
    else:
        rate = _value(tree, node.path.rsplit('/', 1)[0] + '/' + rate_rel, 1000.0)
    return max(1, int(round(clockbase / max(float(rate), 1e-9))))


def owed_samples(state, now):
    """Samples of a stream that fell due up to `now` and were not generated yet."""
    return 0 if state.next_ts > now else (now - state.next_ts) // state.dt + 1


def piece_samples(max_samples):
    """Samples of one stream generated at a time: about 16 Ki, in whole messages."""
    return max_samples * max(1, PIECE_SAMPLES // max_samples)


def due_payloads(model, states, now, clockbase, max_samples, since=None, piece=None):
    """Node-data payloads of the samples of every stream that fell due up to `now`, demodulators first,
    each as its parts (node_data_parts): the records stay in the arrays they were generated in.

    At most `piece` samples of each stream (all when None); the rest stays owed to the next call, so
    that a caller can send between the pieces of a long stretch. A clock jump from `since` to `now`
    over more than MAX_SAMPLES_PER_STEP samples of a stream keeps only its newest ones."""
    out = []
    for path in sorted(states, key=lambda p: (STREAM_ORDER.get(states[p].node.stream, 9), p)):
        state = states[path]
        node = state.node
        dt = stream_dt(model.tree, node, clockbase, model.knobs())
        if dt != state.dt:
            state.dt = dt
        if state.next_ts > now:
            continue
        n = owed_samples(state, now)
        if since is not None and (now - min(since, now)) // dt > MAX_SAMPLES_PER_STEP and n > MAX_SAMPLES_PER_STEP:
            # A huge clock jump: keep the newest samples, as an overloaded device would.
            state.next_ts += (n - MAX_SAMPLES_PER_STEP) * dt
            n = MAX_SAMPLES_PER_STEP
        if piece is not None:
            n = min(n, piece)
        ts_all = state.next_ts + dt * np.arange(n, dtype=np.uint64)
        state.next_ts = int(ts_all[-1]) + dt
        value_type = STREAM_KINDS[node.stream][0]
        # The records of the whole piece at once (every field is a function of its time stamp), then
        # cut into messages: one pass of the generator instead of one per message.
        records = STREAM_KINDS[node.stream][1](model, node, ts_all, (ts_all // dt).astype(np.int64))
        if value_type == VT_VECTOR:
            out += [(path, node_data_parts(value_type, 1, path, frame)) for frame in records]
            continue
        data = memoryview(records).cast('B')
        size = records.dtype.itemsize
        for start in range(0, n, max_samples):
            count = min(max_samples, n - start)
            out.append((path, node_data_parts(value_type, count, path, data[start * size:(start + count) * size])))
    return out


def single_record_payload(model, node, now, clockbase):
    """One sample of a stream node, for reads of its current value."""
    dt = stream_dt(model.tree, node, clockbase, model.knobs())
    ts = np.array([now // dt * dt], dtype=np.uint64)
    rec = STREAM_KINDS[node.stream][1](model, node, ts, (ts // dt).astype(np.int64))
    if STREAM_KINDS[node.stream][0] == VT_VECTOR:
        return VT_VECTOR, rec[0]
    return STREAM_KINDS[node.stream][0], rec.tobytes()


def record_size(kind):
    return {'demod': DEMOD_DTYPE, 'auxin': AUXIN_DTYPE, 'dio': DIO_DTYPE, 'impedance': IMPEDANCE_DTYPE,
            'piderror': PID_ERROR_DTYPE}[kind].itemsize

