"""Multi-device synchronisation: the group nodes of the server and how the devices of each family answer.

Groups (/qv/mds/groups/N/...): writing 1 to KEEPALIVE locks the group (LOCKED reads 1) until a client
writes 0 to LOCKED. STATUS and DEVICES keep what was written.

Devices answer the stepped protocol: a start code written to raw/mds/start makes raw/mds/ready read 4
(the phase is done), code 0 clears it; the knob `mds_silent` ([[device, code], ...]) names codes a
device never acknowledges, `mds_error` codes it answers with the error flag (ready 0x10C). Code 3 (delay
measurement) puts the device's delay from the knob `mds_delays` ({device: ticks}, 0 otherwise) into
raw/mds/measure. The devices are cabled in a loop in the order of the knob `mds_loop` (device ids;
the server's device order when none): writing 1 to a device's raw/mds/trigger sends a trigger that
arrives at the next device of the loop (its trigger node reads bit value 1); writing 0 clears what
arrived at that device. Code 15 sends the oscillator-linking pulse to every device of the loop (bit
value 2). CIMRA logic: raw/mds/enable 1 makes raw/mds/syncvalid read 1 and the device's timestamp
raw/mds/timestamp follow the clock at every pulse (0.1 simulated seconds) until raw/mds/dspreset 1
arms the device (raw/mds/armed reads 1); enable 0 disarms it.
"""

from .nodetree import Node

MDS_GROUPS = 4
READY_DONE = 4
READY_FAILED = 0x10C
PULSE_SECONDS = 0.1

# Device nodes of the synchronisation (relative path, kind, default value, extra attributes).
MDS_TABLE = [
    ('status/time', 'int', 0, {'readonly': True}),
    ('system/extclk', 'int', 0, {}),
    ('system/syncenable', 'int', 0, {}),
    ('system/synctime', 'double', 0.0, {'unit': 's'}),
    ('system/syncreset', 'int', 0, {}),
    ('system/clocks/referenceclock/status', 'int', 0, {'readonly': True}),
    ('system/clocks/referenceclock/source', 'int', 0, {}),
    ('raw/system/mds/mode', 'int', 0, {}),
    ('raw/system/mds/timestamp', 'int', 0, {}),
    ('raw/mds/enable', 'int', 0, {}),
    ('raw/mds/source', 'int', 0, {}),
    ('raw/mds/drive', 'int', 0, {}),
    ('raw/mds/epsilonlow', 'int', 0, {}),
    ('raw/mds/epsilonhigh', 'int', 0, {}),
    ('raw/mds/syncvalid', 'int', 0, {'readonly': True}),
    ('raw/mds/timestamp', 'int', 0, {}),
    ('raw/mds/dspreset', 'int', 0, {}),
    ('raw/mds/armed', 'int', 0, {'readonly': True}),
    ('raw/mds/oscresetmask', 'int', 0, {}),
    ('raw/mds/oscreset', 'int', 0, {}),
    ('raw/mds/start', 'int', 0, {}),
    ('raw/mds/ready', 'int', 0, {}),
    ('raw/mds/index', 'int', 0, {}),
    ('raw/mds/measure', 'int', 0, {'readonly': True}),
    ('raw/mds/trigdelay', 'int', 0, {}),
    ('raw/mds/trigger', 'int', 0, {}),
]


def group_nodes():
    """LOCKED, KEEPALIVE, STATUS and DEVICES of the groups 0 to MDS_GROUPS - 1."""
    nodes = []
    for group in range(MDS_GROUPS):
        base = '/qv/mds/groups/%d/' % group
        nodes += [Node(base + 'locked', 'int', 0), Node(base + 'keepalive', 'int', 0),
                  Node(base + 'status', 'int', 0), Node(base + 'devices', 'string', '')]
    return nodes


def _pairs(value):
    return {(str(d).lower(), int(c)) for d, c in (value or [])}


class SyncModel:
    """The group locks and the devices' answers to the synchronisation nodes."""

    def __init__(self, tree, clock, knobs, devices):
        self.tree = tree
        self.clock = clock
        self.knobs = knobs          # callable: the server's current knob values
        self.devices = devices      # callable: the device ids in the server's order
        self.arrived = {}           # device -> trigger bits that arrived there
        self.last_pulse = 0
        self._answering = False
        tree.add_listener(self._on_change)

    def _set(self, path, value):
        node = self.tree.node(path)
        if node is not None and node.value != node.coerce(value):
            self.tree.set_from_control(path, value, self.clock.now())

    def _loop(self):
        loop = self.knobs()['mds_loop']
        return [str(d).lower() for d in loop] if loop is not None else list(self.devices())

    def _on_change(self, node):
        if self._answering:
            return
        parts = node.path.split('/')
        self._answering = True
        try:
            if node.path.startswith('/qv/mds/groups/') and parts[-1] == 'keepalive' and node.value == 1:
                self._set('/'.join(parts[:-1] + ['locked']), 1)
            elif len(parts) > 3 and node.path.startswith('/%s/raw/mds/' % parts[1]):
                self._device_write(parts[1], parts[-1], node.value)
        finally:
            self._answering = False

    def _device_write(self, device, name, value):
        base = '/%s/raw/mds/' % device
        knobs = self.knobs()
        if name == 'start':
            if value == 0:
                ready = 0
            elif (device, value) in _pairs(knobs['mds_error']):
                ready = READY_FAILED
            elif (device, value) in _pairs(knobs['mds_silent']):
                ready = 0
            else:
                ready = READY_DONE
            self._set(base + 'ready', ready)
            if value == 3:
                delays = {str(k).lower(): int(v) for k, v in (knobs['mds_delays'] or {}).items()}
                self._set(base + 'measure', delays.get(device, 0))
            if value == 15:
                for other in self._loop():
                    self._arrive(other, 2)
        elif name == 'trigger':
            if value == 0:
                self.arrived[device] = 0
            else:
                loop = self._loop()
                if device in loop:
                    self._arrive(loop[(loop.index(device) + 1) % len(loop)], 1)
            # The node reads what arrived, never what the device sent.
            self._set(base + 'trigger', self.arrived.get(device, 0))
        elif name == 'enable':
            self._set(base + 'syncvalid', 1 if value == 1 else 0)
            if value != 1:
                self._set(base + 'armed', 0)
        elif name == 'dspreset' and value == 1:
            self._set(base + 'armed', 1)

    def _arrive(self, device, bit):
        self.arrived[device] = self.arrived.get(device, 0) | bit
        self._set('/%s/raw/mds/trigger' % device, self.arrived[device])

    def on_clock(self, now):
        """Pulses of enabled, not yet armed CIMRA logic: the device timestamp follows the clock."""
        if now - self.last_pulse < PULSE_SECONDS * self.clock.clockbase:
            return
        self.last_pulse = now
        for device in self.devices():
            base = '/%s/raw/mds/' % device
            enable, armed = self.tree.node(base + 'enable'), self.tree.node(base + 'armed')
            if enable is not None and armed is not None and enable.value == 1 and armed.value == 0:
                self.tree.set_from_control(base + 'timestamp', now, now)
