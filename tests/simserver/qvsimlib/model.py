"""How the simulated instruments respond: settings take effect after a delay, samples follow them.

A demodulator sample shows, at its time stamp, the frequency of its oscillator (times its harmonic)
that was in effect `settle_delay` simulated seconds earlier. With the knob `response` set to "linear",
x and y are known functions of a drive value v in effect at the sample's time: x = x_gain * v + x_offset,
y = y_gain * v + y_offset, where v is the sample's frequency, or the value of the device node named by the knob
`drive_node`. Impedance samples do the same with realz and imagz. So a test knows the mean of every
sweep point from the value the sweep set. With the knob `square` set to [period, amplitude], every
demodulator's x is a square wave of that amplitude whose rising edges fall on whole periods (y is 0).
With the knob `tone` set to [offset, amplitude], every
demodulator's x + iy is instead a complex tone of that amplitude at that frequency offset (Hz) from the
demodulation frequency, amplitude * exp(2 pi i offset t) at the sample's time t, so that spectra of
the stream have a known peak.

With `response` "load" the device measures a load of impedance Z(f) = 1 / (1 / `load_r` + j 2 pi f
`load_c`) + j 2 pi f `load_l` (`load_r` 0: a short, Z = j 2 pi f `load_l`): impedance samples carry Z
as realz + j imagz, and the two demodulators the impedance unit selects (imps/0/voltage/demodselect,
imps/0/current/demodselect) carry the voltage across the load and the current through it when the
output amplitude A in effect (sigouts/<imps/0/output/select>/amplitudes/<imps/0/output/demod>) drives
it through the source resistance of 50 Ohm: I = A / (Z + 50), V = I Z. The other demodulators keep the
fixed test waveform. So a compensation measures traces a test can predict.

Each device has an AWG sweep unit (raw/awgs/0/sweeps/0/...). Enabled in value mode (mode 1), every
write of its `value` sets the node named by its `node` string to that value and raises the AWG
trigger bit in the samples' trigger words for `awg_pulse_width` seconds. Enabled in trigger mode
(mode 0) it runs through `count` points on its own, one every `awg_interval` seconds: for point i it
sets its `value` to i and raises the trigger bit with i in bits 18 and up. The knob
`awg_index_jump` ([index, skip]) makes it leave out `skip` points after `index`, as a device that
lost triggers would.

Each PID closes a simple simulated loop: its error stream (pids/N/stream/error) is zero-mean noise
whose standard deviation is `pid_noise` times 1 + the sum over P, I and D of ((gain - best) / scale)^2,
with the gains in effect at each sample, the best gains of the knob `pid_best` and the scale
max(|best|, 1e-6). Tuning the gains towards the best ones makes the error smaller. The noise is a
fixed function of the time stamp, so a stream is the same whenever it is sent.
"""
import threading

import numpy as np

AWG_PREFIX = 'raw/awgs/0/sweeps/0/'
INDEX_SHIFT = 18
SOURCE_RESISTANCE = 50.0


def effective_values(node, ts, delay_ticks, default=0.0):
    """The node's value in effect at each time stamp: the last write more than `delay_ticks` before it.

    A write at tick T shows in the samples after T + delay, never in one at T itself: every client's
    samples then agree, whether they were sent before or after the write arrived."""
    if node is None or node.history is None:
        return np.full(len(ts), default if node is None or node.value is None else node.value, dtype=np.float64)
    times = np.array([t for t, _ in node.history], dtype=np.int64)
    values = np.array([v for _, v in node.history], dtype=np.float64)
    pos = np.searchsorted(times + delay_ticks, ts.astype(np.int64), side='left') - 1
    return values[np.maximum(pos, 0)]


def _uniform(keys):
    """Uniform numbers in (0, 1) as a fixed function of 64-bit keys (a splitmix64 hash)."""
    z = keys.astype(np.uint64) + np.uint64(0x9E3779B97F4A7C15)
    z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    z = z ^ (z >> np.uint64(31))
    return ((z >> np.uint64(11)).astype(np.float64) + 0.5) / 2.0 ** 53


def standard_normal(ts):
    """Standard normal numbers as a fixed function of the time stamps (Box-Muller)."""
    keys = ts.astype(np.uint64) * np.uint64(2)
    return np.sqrt(-2.0 * np.log(_uniform(keys))) * np.cos(2.0 * np.pi * _uniform(keys + np.uint64(1)))


class AwgUnit:
    """The AWG sweep unit of one device: its trigger pulses and the values it drives."""

    def __init__(self, device):
        self.device = device
        self.pulses = []        # (start tick, end tick, trigger word): raised after start up to end
        self.writes = 0         # value writes since the last enable
        self.lock = threading.Lock()

    def reset(self):
        with self.lock:
            self.pulses = []
            self.writes = 0

    def add_pulse(self, start, width, word):
        with self.lock:
            self.pulses.append((int(start), int(start) + max(1, int(width)), int(word)))

    def trigger_words(self, ts):
        words = np.zeros(len(ts), dtype=np.uint32)
        with self.lock:
            pulses = list(self.pulses)
        t = ts.astype(np.int64)
        for start, end, word in pulses:
            words[(t > start) & (t <= end)] |= np.uint32(word)
        return words


class InstrumentModel:
    """Device behaviour behind the node tree: effective values, sample contents and the AWG units."""

    def __init__(self, tree, clock, knobs):
        self.tree = tree
        self.clock = clock
        self.knobs = knobs          # callable: the server's current knob values
        self.awgs = {}
        self.loading = set()         # elf/progress paths of AWG cores whose image is being loaded
        tree.add_listener(self._on_change)
        tree.add_listener(self._on_image)

    def add_device(self, device):
        self.awgs[device.lower()] = AwgUnit(device.lower())

    # ----- samples
    def _delay_ticks(self):
        return int(round(float(self.knobs()['settle_delay']) * self.clock.clockbase))

    def _device(self, path):
        return path.split('/')[1]

    def _node_value(self, device, rel, default):
        node = self.tree.node('/%s/%s' % (device, rel))
        return default if node is None or node.value is None else node.value

    def frequency(self, device, oscselect, ts):
        node = self.tree.node('/%s/oscs/%d/freq' % (device, int(oscselect)))
        return effective_values(node, ts, self._delay_ticks(), 1.0e5)

    def drive(self, device, frequency, ts):
        """The value that x and y follow, or None when the linear response is off."""
        knobs = self.knobs()
        if knobs['response'] != 'linear':
            return None
        rel = knobs['drive_node']
        if not rel:
            return frequency
        return effective_values(self.tree.node('/%s/%s' % (device, rel)), ts, self._delay_ticks())

    def trigger(self, device, ts):
        awg = self.awgs.get(device)
        return awg.trigger_words(ts) if awg is not None else np.zeros(len(ts), dtype=np.uint32)

    def demod_fields(self, path, ts):
        """(frequency, x or None, y or None, trigger word) of the demodulator samples at `ts`."""
        device = self._device(path)
        demod = path.split('/')[3]
        base = 'demods/%s/' % demod
        harmonic = self._node_value(device, base + 'harmonic', 1)
        frequency = harmonic * self.frequency(device, self._node_value(device, base + 'oscselect', 0), ts)
        square = self.knobs()['square']
        if square is not None:
            # High from each whole period for half a period, low for the other half; y stays 0. The
            # edges fall on exact ticks, so a sample at a rising edge is already high.
            period, amplitude = (float(v) for v in square)
            period_ticks = int(round(period * self.clock.clockbase))
            high = (ts.astype(np.int64) % period_ticks) < period_ticks // 2
            x = np.where(high, amplitude, -amplitude)
            return frequency, x, np.zeros(len(ts)), self.trigger(device, ts)
        tone = self.knobs()['tone']
        if tone is not None:
            offset, amplitude = (float(v) for v in tone)
            angle = 2.0 * np.pi * offset * (ts.astype(np.float64) / self.clock.clockbase)
            return frequency, amplitude * np.cos(angle), amplitude * np.sin(angle), self.trigger(device, ts)
        if self.knobs()['response'] == 'load':
            x, y = self.load_demod(device, int(demod), frequency, ts)
        else:
            x, y = self.response(self.drive(device, frequency, ts))
        return frequency, x, y, self.trigger(device, ts)

    def impedance_fields(self, path, ts):
        device = self._device(path)
        frequency = self.frequency(device, self._node_value(device, 'imps/0/demod/oscselect', 0), ts)
        if self.knobs()['response'] == 'load':
            z = self.load_impedance(frequency)
            return frequency, z.real, z.imag, self.trigger(device, ts)
        v = self.drive(device, frequency, ts)
        realz, imagz = self.response(v)
        return frequency, realz, imagz, self.trigger(device, ts)

    # ----- the load of the impedance unit
    def load_impedance(self, frequency):
        """Z(f) of the load the knobs describe, per frequency."""
        k = self.knobs()
        omega = 2.0 * np.pi * np.asarray(frequency, dtype=np.float64)
        r, c, l = float(k['load_r']), float(k['load_c']), float(k['load_l'])
        series = 1j * omega * l
        if r == 0.0:
            return series + 0.0
        return 1.0 / (1.0 / r + 1j * omega * c) + series

    def load_demod(self, device, demod, frequency, ts):
        """(x, y) of a demodulator while the impedance unit measures the load: the current or the voltage
        for the demodulators it selects, (None, None) for the others."""
        current = demod == int(self._node_value(device, 'imps/0/current/demodselect', 1))
        voltage = demod == int(self._node_value(device, 'imps/0/voltage/demodselect', 0))
        if not (current or voltage):
            return None, None
        amplitude_path = 'sigouts/%d/amplitudes/%d' % (int(self._node_value(device, 'imps/0/output/select', 0)),
                                                      int(self._node_value(device, 'imps/0/output/demod', 0)))
        amplitude = effective_values(self.tree.node('/%s/%s' % (device, amplitude_path)), ts, self._delay_ticks())
        z = self.load_impedance(frequency)
        i = amplitude / (z + SOURCE_RESISTANCE)
        value = i if current else i * z
        return value.real, value.imag

    def pid_error(self, path, ts):
        """The error samples of the PID whose stream node is `path`, at the time stamps `ts`."""
        base = path.rsplit('/', 2)[0]
        knobs = self.knobs()
        spread = np.ones(len(ts))
        for name, best in zip(('p', 'i', 'd'), knobs['pid_best']):
            gain = effective_values(self.tree.node('%s/%s' % (base, name)), ts, self._delay_ticks())
            spread += ((gain - float(best)) / max(abs(float(best)), 1e-6)) ** 2
        return float(knobs['pid_noise']) * spread * standard_normal(ts)

    def response(self, v):
        """(x, y) of the linear response to drive values v, or (None, None) without one."""
        if v is None:
            return None, None
        k = self.knobs()
        return float(k['x_gain']) * v + float(k['x_offset']), float(k['y_gain']) * v + float(k['y_offset'])

    # ----- program images of the AWG cores
    def _on_image(self, node):
        """A complete image written to a core's elf/data starts its load: elf/progress goes to 0."""
        if not node.path.endswith('/elf/data'):
            return
        progress = self.tree.node(node.path[:-len('data')] + 'progress')
        if progress is not None:
            progress.value = 0.0
            self.loading.add(progress.path)

    def before_read(self, node):
        """Each read of a loading core's elf/progress advances it by `elf_progress_step`, up to 100."""
        if node.path not in self.loading:
            return
        node.value = min(100.0, node.value + float(self.knobs()['elf_progress_step']))
        if node.value >= 100.0:
            self.loading.discard(node.path)

    # ----- the AWG sweep units
    def _on_change(self, node):
        parts = node.path.split('/')
        if len(parts) < 3 or not node.path.startswith('/%s/%s' % (parts[1], AWG_PREFIX)):
            return
        device = parts[1]
        awg = self.awgs.get(device)
        name = parts[-1]
        if awg is None:
            return
        if name == 'enable':
            awg.reset()
            value_node = self.tree.node('/%s/%svalue' % (device, AWG_PREFIX))
            if value_node is not None:
                # Values a previous run planned ahead are void.
                value_node.history = [e for e in value_node.history if e[0] <= node.timestamp]
            if node.value == 1 and self._node_value(device, AWG_PREFIX + 'mode', 0) == 0:
                self._run_trigger_mode(device, awg, node.timestamp)
        elif name == 'value' and self._node_value(device, AWG_PREFIX + 'enable', 0) == 1 \
                and self._node_value(device, AWG_PREFIX + 'mode', 0) == 1:
            self._value_step(device, awg, node)

    def _ticks(self, seconds):
        return int(round(float(seconds) * self.clock.clockbase))

    def _trigger_bit(self):
        return 1 << (10 + int(self.knobs()['awg_trigger']))

    def _value_step(self, device, awg, node):
        knobs = self.knobs()
        target = self._node_value(device, AWG_PREFIX + 'node', b'')
        target = target.decode('latin-1') if isinstance(target, bytes) else str(target)
        if target and self.tree.node(target) is not None:
            self.tree.set_numeric(target, node.value, node.timestamp)
        start = node.timestamp + self._delay_ticks()
        awg.add_pulse(start, self._ticks(knobs['awg_pulse_width']), self._trigger_bit() | (awg.writes << INDEX_SHIFT))
        awg.writes += 1

    def _run_trigger_mode(self, device, awg, enabled_at):
        knobs = self.knobs()
        count = int(self._node_value(device, AWG_PREFIX + 'count', 0))
        jump = knobs['awg_index_jump']
        interval = self._ticks(knobs['awg_interval'])
        width = self._ticks(knobs['awg_pulse_width'])
        value_node = self.tree.node('/%s/%svalue' % (device, AWG_PREFIX))
        index = 0
        step = 0
        while index < count:
            start = enabled_at + (step + 1) * interval
            awg.add_pulse(start, width, self._trigger_bit() | (index << INDEX_SHIFT))
            if value_node is not None:
                # Written ahead of time, so that it is in effect from the pulse on.
                value_node.history.append((start - self._delay_ticks(), float(index)))
            step += 1
            index += 1
            if jump and index == int(jump[0]) + 1:
                index += int(jump[1])
        if value_node is not None:
            value_node.history.sort(key=lambda entry: entry[0])
