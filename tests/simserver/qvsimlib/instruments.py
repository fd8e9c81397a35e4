"""Content of the simulated tree: the server's own /qv nodes and one table of nodes per instrument."""
from .handshake import CURRENT_REVISION
from .mds import MDS_TABLE, group_nodes
from .nodetree import Node, NodeTree

DEMODS = 4
OSCILLATORS = 2
PIDS = 4
PLLS = 2
ADC_OPTIONS = {0: '"sigin0|signal_input0": Sig In 1', 1: '"sigin1|signal_input1": Sig In 2'}
DEFAULT_DEVICE_TYPE = 'BRALOLI'
MIN_TIMECONSTANT = 1e-6

# (relative path, kind, default value, extra attributes); "{d}" expands over the demodulators,
# "{o}" over the oscillators.
DEVICE_TABLE = [
    ('demods/{d}/sample', 'stream', None, {'stream': 'demod', 'description': 'Demodulator sample.'}),
    ('demods/{d}/rate', 'double', 1000.0, {'unit': '1/s', 'clamp': (1.0, 1.0e6)}),
    ('demods/{d}/enable', 'int', 1, {}),
    ('demods/{d}/order', 'int', 3, {'clamp': (1, 8)}),
    ('demods/{d}/timeconstant', 'double', 0.01, {'unit': 's', 'step': 1e-6, 'clamp': (MIN_TIMECONSTANT, 1000.0)}),
    ('demods/{d}/harmonic', 'int', 1, {}),
    ('demods/{d}/oscselect', 'int', 0, {}),
    ('demods/{d}/sinc', 'int', 0, {}),
    ('demods/{d}/adcselect', 'int', 0, {'options': ADC_OPTIONS}),
    ('demods/{d}/phaseshift', 'double', 0.0, {'unit': 'deg'}),
    ('demods/{d}/trigger', 'int', 0, {}),
    ('oscs/{o}/freq', 'double', 100000.0, {'unit': 'Hz'}),
    ('auxins/0/sample', 'stream', None, {'stream': 'auxin', 'description': 'Auxiliary input sample.'}),
    ('auxins/0/rate', 'double', 100.0, {'unit': '1/s'}),
    ('dios/0/input', 'stream', None, {'stream': 'dio', 'description': 'Digital input sample.'}),
    ('dios/0/rate', 'double', 100.0, {'unit': '1/s'}),
    ('imps/0/sample', 'stream', None, {'stream': 'impedance', 'description': 'Impedance sample.'}),
    ('imps/0/rate', 'double', 100.0, {'unit': '1/s'}),
    ('imps/0/enable', 'int', 0, {}),
    ('imps/0/mode', 'int', 0, {}),
    ('imps/0/demod/oscselect', 'int', 0, {}),
    ('imps/0/demod/rate', 'double', 100.0, {'unit': '1/s', 'mirror': 'imps/0/rate'}),
    ('imps/0/voltage/demodselect', 'int', 0, {}),
    ('imps/0/current/demodselect', 'int', 1, {}),
    ('imps/0/voltage/inputselect', 'int', 0, {}),
    ('imps/0/current/inputselect', 'int', 0, {}),
    ('imps/0/auto/inputrange', 'int', 0, {}),
    ('imps/0/auto/suppress', 'int', 0, {}),
    ('imps/0/oneperiod/enable', 'int', 0, {}),
    ('currins/0/range', 'double', 1e-3, {'unit': 'A'}),
    ('currins/0/autorange', 'int', 0, {}),
    ('currins/0/rangestep/trigger', 'int', 0, {}),
    ('sigins/0/autorange', 'int', 0, {}),
    ('sigins/0/rangestep/trigger', 'int', 0, {}),
    ('raw/currins/0/rangestep/invalidatetime', 'double', 0.0, {'unit': 's'}),
    ('raw/currins/0/rangestep/minacquisitiontime', 'double', 0.0, {'unit': 's'}),
    ('raw/currins/0/rangestep/minrange', 'double', 0.0, {'unit': 'A'}),
    ('raw/sigins/0/rangestep/invalidatetime', 'double', 0.0, {'unit': 's'}),
    ('raw/sigins/0/rangestep/minacquisitiontime', 'double', 0.0, {'unit': 's'}),
    ('raw/impedance/rangesteptrigger', 'int', 0, {}),
    ('raw/impedance/minmaxreset', 'int', 0, {}),
    ('scopes/0/wave', 'stream', None, {'stream': 'scope', 'description': 'Scope shots (sent on request).'}),
    ('scopes/0/enable', 'int', 0, {}),
    ('sigouts/0/on', 'int', 0, {}),
    ('sigouts/0/range', 'double', 1.0, {'unit': 'V'}),
    ('sigouts/0/offset', 'double', 0.0, {'unit': 'V'}),
    ('sigouts/0/gain', 'complex', complex(1.0, 0.0), {}),
    ('features/devtype', 'string', '{devtype}', {'readonly': True}),
    ('features/options', 'string', 'MF\nPID', {'readonly': True}),
    ('features/serial', 'string', '{dev}', {'readonly': True}),
    ('system/properties/timebase', 'double', None, {'readonly': True, 'unit': 's'}),
    ('system/properties/minfreq', 'double', 0.0, {'readonly': True, 'unit': 'Hz'}),
    ('system/properties/maxfreq', 'double', 5.0e8, {'readonly': True, 'unit': 'Hz'}),
    ('system/properties/negativefreq', 'int', 1, {'readonly': True}),
    ('system/properties/mintimeconstant', 'double', MIN_TIMECONSTANT, {'readonly': True, 'unit': 's'}),
    ('raw/system/sampleclk', 'double', 1.8e9, {'readonly': True, 'unit': '1/s'}),
    ('system/fwrevision', 'int', 65000, {'readonly': True}),
    ('status/echowrite', 'int', 0, {'mirror': 'status/echoread'}),
    ('status/echoread', 'int', 0, {'readonly': True, 'untimed_updates': True}),
    ('awgs/0/waveform/waves/0', 'vector', [], {'element_type': 1}),
    ('raw/awgs/0/sweeps/0/enable', 'int', 0, {}),
    ('raw/awgs/0/sweeps/0/duration', 'double', 0.0, {}),
    ('raw/awgs/0/sweeps/0/mode', 'int', 0, {}),
    ('raw/awgs/0/sweeps/0/count', 'int', 0, {}),
    ('raw/awgs/0/sweeps/0/node', 'string', '', {}),
    ('raw/awgs/0/sweeps/0/value', 'double', 0.0, {}),
    ('cpus/0/program', 'bytes', b'', {'read_int': 65536, 'setting': False}),
]

# The impedance unit's compensation nodes, on every device whose type is given: output and input selection, the calibration
# switches, the filter and application, compensation delays, the user compensation data and the
# upload targets of calibration images (byte vectors that keep what was uploaded). "{a}" expands over
# the output amplitudes.
IMPEDANCE_TABLE = [
    ('imps/0/output/demod', 'int', 0, {}),
    ('imps/0/output/select', 'int', 0, {}),
    ('imps/0/auto/bw', 'int', 1, {}),
    ('imps/0/voltage/invert', 'int', 0, {}),
    ('imps/0/current/invert', 'int', 0, {}),
    ('imps/0/calib/internal/enable', 'int', 1, {}),
    ('imps/0/calib/user/enable', 'int', 0, {}),
    ('sigouts/0/enables/{a}', 'int', 0, {}),
    ('sigouts/0/amplitudes/{a}', 'double', 0.5, {'unit': 'V'}),
    ('sigins/0/on', 'int', 1, {}),
    ('sigins/0/range', 'double', 1.0, {'unit': 'V'}),
    ('sigins/1/range', 'double', 1.0, {'unit': 'V'}),
    ('system/impedance/filter', 'int', 0, {}),
    ('system/impedance/application', 'int', 1, {}),
    ('system/impedance/calib/cablelength', 'int', 1, {}),
    ('system/impedance/calib/internal/store', 'int', 0, {}),
    ('system/impedance/calib/user/valid', 'int', 0, {}),
    ('system/impedance/calib/user/data', 'vector', [], {'element_type': 0}),
    ('system/compdelay/delays/0', 'double', 1.5e-9, {'unit': 's'}),
    ('system/compdelay/delays/1', 'double', 2.5e-9, {'unit': 's'}),
    ('raw/impedance/calib/user/binarydata', 'vector', [], {'element_type': 0}),
    ('raw/impedance/calib/internal/binarydata', 'vector', [], {'element_type': 0}),
]
# Nodes of one instrument family only: the board revision of CIMRA instruments, the external
# transimpedance amplifier of ARVEL instruments.
FAMILY_TABLES = {
    'CIMRA': [('system/boardrevisions/0', 'string', '1.4', {'readonly': True})],
    'ARVEL': [('dalvos/0/tamp/0/currentgain', 'int', 1000, {}),
              ('dalvos/0/tamp/0/voltagegain', 'int', 1, {}),
              ('dalvos/0/tamp/0/offset', 'double', 0.0, {})],
}

# PID controllers of every device type; "{p}" expands over the PIDs. Inputs and outputs are the
# instrument's selection indices; stream/error streams the PID's error (simulated loop: model.py).
PID_TABLE = [
    ('pids/{p}/enable', 'int', 0, {}),
    ('pids/{p}/input', 'int', 0, {}),
    ('pids/{p}/inputchannel', 'int', 0, {}),
    ('pids/{p}/output', 'int', 0, {}),
    ('pids/{p}/outputchannel', 'int', 0, {}),
    ('pids/{p}/p', 'double', 1.0, {}),
    ('pids/{p}/i', 'double', 10.0, {'unit': '1/s'}),
    ('pids/{p}/d', 'double', 0.0, {'unit': 's'}),
    ('pids/{p}/center', 'double', 0.0, {}),
    ('pids/{p}/demod/order', 'int', 4, {'clamp': (1, 8)}),
    ('pids/{p}/demod/timeconstant', 'double', 1e-3, {'unit': 's', 'clamp': (MIN_TIMECONSTANT, 1000.0)}),
    ('pids/{p}/demod/harmonic', 'int', 1, {}),
    ('pids/{p}/stream/error', 'stream', None, {'stream': 'piderror', 'description': 'PID error.'}),
    ('pids/{p}/stream/rate', 'double', 1000.0, {'unit': '1/s', 'clamp': (1.0, 1.0e6)}),
]

# The PID rate, derivative filter and output limits of the BRALO and CIMRA families (and any other
# type but the ARVEL family).
PID_LIMITS_TABLE = [
    ('pids/{p}/rate', 'double', 14062500.0, {'unit': '1/s'}),
    ('pids/{p}/dlimittimeconstant', 'double', 0.0, {'unit': 's'}),
    ('pids/{p}/limitlower', 'double', -1.0, {}),
    ('pids/{p}/limitupper', 'double', 1.0, {}),
]

# The ARVEL family: a symmetric output range per PID, and the PLLs ("{q}").
ARVEL_TABLE = [
    ('pids/{p}/range', 'double', 1.0, {}),
    ('plls/{q}/enable', 'int', 0, {}),
    ('plls/{q}/autotimeconstant', 'int', 0, {}),
    ('plls/{q}/autopid', 'int', 0, {}),
    ('plls/{q}/p', 'double', 1.0, {}),
    ('plls/{q}/i', 'double', 10.0, {'unit': '1/s'}),
    ('plls/{q}/d', 'double', 0.0, {'unit': 's'}),
    ('plls/{q}/timeconstant', 'double', 1e-3, {'unit': 's'}),
    ('plls/{q}/order', 'int', 4, {}),
    ('plls/{q}/harmonic', 'int', 1, {}),
]


# Further settings for settings-file round trips (the option settings_nodes): the references and
# features a load switches off first, one vector setting of every element type "{t}", and the
# thresholds "{k}" that make the tree as large as a test needs.
SETTINGS_TABLE = [
    ('extrefs/{r}/enable', 'int', 0, {}),
    ('extrefs/{r}/demodselect', 'int', 0, {}),
    ('sigouts/0/autorange', 'int', 1, {}),
    ('inputpwas/0/inputinterlock', 'int', 1, {}),
]
SETTINGS_VECTORS = {
    0: [1, 2, 255], 1: [0, 1, 65535], 2: [4294967295, 7], 3: [18446744073709551615], 4: [0.1, 1.0 / 3.0],
    5: [0.1, 1.0 / 3.0, 1674.107177734375], 6: list(b'abc'), 7: [0.5 - 0.25j], 8: [1.0 / 3.0 + 2.5j, -1.0 + 0j],
}
EXTREFS = 2

# Result paths of the quantum analyzer (the option qa_results): streams of complex vectors, each of
# "qas/0/result/length" elements.
QA_TABLE = [
    ('qas/0/result/length', 'int', 4, {'clamp': (1, 4096)}),
]


def settings_nodes(device, count):
    """The further settings of a device for settings-file round trips, with `count` thresholds."""
    nodes = []
    for rel, kind, value, extra in SETTINGS_TABLE:
        for r in range(EXTREFS if '{r}' in rel else 1):
            nodes.append(Node('/%s/%s' % (device, rel.replace('{r}', str(r))), kind, value, **extra))
    for etype, values in SETTINGS_VECTORS.items():
        nodes.append(Node('/%s/qas/0/integration/weights/%d/real' % (device, etype), 'vector',
                          {'elementType': etype, 'vector': values}))
    for k in range(count):
        nodes.append(Node('/%s/qas/0/thresholds/%d/level' % (device, k), 'double', 0.5 * k))
    return nodes


def qa_nodes(device, count):
    """The quantum analyzer's result streams of a device."""
    nodes = [Node('/%s/%s' % (device, rel), kind, value, **extra) for rel, kind, value, extra in QA_TABLE]
    for n in range(count):
        nodes.append(Node('/%s/qas/0/result/data/%d/wave' % (device, n), 'stream', None,
                          stream='qaresult', description='Quantum analyzer result vector.'))
    return nodes


def family_table(device_type):
    """The PID and PLL nodes that depend on the device type."""
    return ARVEL_TABLE if device_type.upper().startswith('ARVEL') else PID_LIMITS_TABLE


# The program image nodes of one AWG core below its branch: the image written as 32-bit words, the
# device's load progress in percent (model.py advances it) and the run state.
AWG_CORE_TABLE = [
    ('elf/data', 'vector', [], {'element_type': 2}),
    ('elf/progress', 'double', 100.0, {'readonly': True, 'unit': '%'}),
    ('enable', 'int', 0, {}),
]
# Bitstream revision high enough for every image the compiler writes.
AWG_REVISION = 70000
# AWG cores of each type with AWG: (branch of core n, number of cores); the FENWYQC has both kinds.
AWG_CORES = {
    'BRALO': [('awgs/{n}', 1)], 'BRALOLI': [('awgs/{n}', 1)], 'BRALOAWG': [('awgs/{n}', 1)],
    'BRALOIA': [('awgs/{n}', 1)], 'BRALOQA': [('awgs/{n}', 1)],
    'DORVIK4': [('awgs/{n}', 2)], 'DORVIK8': [('awgs/{n}', 4)],
    'FENWYQA2': [('qachannels/{n}/generator', 2)], 'FENWYQA4': [('qachannels/{n}/generator', 4)],
    'FENWYSG4': [('sgchannels/{n}/awg', 4)], 'FENWYSG8': [('sgchannels/{n}/awg', 8)],
    'FENWYQC': [('qachannels/{n}/generator', 1), ('sgchannels/{n}/awg', 6)],
}
# The DORVIK family's own nodes: channel grouping (-1 in a synchronisation group), FIFO play (its
# compiler needs it on), sample clock and the revision of its bitstream.
DORVIK_TABLE = [
    ('system/awg/channelgrouping', 'int', 0, {}),
    ('raw/system/awg/fifoplay', 'int', 1, {}),
    ('system/clocks/sampleclock/freq', 'double', 2.4e9, {'unit': 'Hz'}),
    ('system/slaverevision', 'int', AWG_REVISION, {'readonly': True}),
]


def awg_table(device_type):
    """The AWG core nodes and the revision and clock nodes of a device type (none without AWG)."""
    cores = AWG_CORES.get(device_type.upper())
    if not cores:
        return []
    table = [(branch.replace('{n}', str(n)) + '/' + rel, kind, value, extra)
             for branch, count in cores for n in range(count) for rel, kind, value, extra in AWG_CORE_TABLE]
    if device_type.upper().startswith('DORVIK'):
        return table + DORVIK_TABLE
    return table + [('system/fpgarevision', 'int', AWG_REVISION, {'readonly': True})]


# Smallest current range per frequency band, two- and four-terminal: index -> (frequency, range).
FREQUENCY_LIMITS = {
    '2t': {0: (2.0e7, 0.01), 1: (2.0e6, 0.001), 2: (1.0e5, 1e-4), 3: (2000.0, 1e-5)},
    '4t': {0: (2.0e7, 0.01), 1: (2.0e6, 0.001), 2: (2000.0, 1e-5)},
}


_UNITS = {'{d}': DEMODS, '{a}': DEMODS, '{o}': OSCILLATORS, '{p}': PIDS, '{q}': PLLS}


def _expansions(rel):
    for key, count in _UNITS.items():
        if key in rel:
            return [rel.replace(key, str(n)) for n in range(count)]
    return [rel]


def device_nodes(device, clockbase, device_type=None, settings_count=None, qa_results=0):
    """Every node of one device; `settings_count` (not None) adds the further settings with that many
    thresholds, `qa_results` that many quantum analyzer result streams."""
    device = device.lower()
    # Devices of a named type are instruments with an impedance unit; the others keep the plain table.
    impedance = IMPEDANCE_TABLE if device_type else []
    device_type = device_type or DEFAULT_DEVICE_TYPE
    family = next((name for name in FAMILY_TABLES if device_type.upper().startswith(name)), None)
    impedance = impedance + FAMILY_TABLES.get(family, [])
    nodes = []
    for rel, kind, value, extra in (DEVICE_TABLE + PID_TABLE + family_table(device_type) + impedance + MDS_TABLE +
                                    awg_table(device_type)):
        if rel == 'system/properties/timebase':
            value = 1.0 / clockbase
        if value == '{dev}':
            value = device
        if value == '{devtype}':
            value = device_type
        for path_rel in _expansions(rel):
            attrs = dict(extra)
            if 'mirror' in attrs:
                attrs['mirror'] = '/%s/%s' % (device, attrs['mirror'])
            nodes.append(Node('/%s/%s' % (device, path_rel), kind, value, **attrs))
    for terminals, table in FREQUENCY_LIMITS.items():
        for index in range(8):
            freq, rng = table.get(index, (0.0, 0.0))
            base = '/%s/system/impedance/freqlimit%s/%d' % (device, terminals, index)
            nodes.append(Node(base + '/freq', 'double', freq, readonly=True, unit='Hz'))
            nodes.append(Node(base + '/range', 'double', rng, readonly=True, unit='A'))
            # The limits the impedance unit is to use, written by clients (start: the same values).
            raw = '/%s/raw/impedance/calib/freqlimit%s/%d' % (device, terminals, index)
            nodes.append(Node(raw + '/freq', 'double', freq, unit='Hz'))
            nodes.append(Node(raw + '/range', 'double', rng, unit='A'))
    if settings_count is not None:
        nodes += settings_nodes(device, settings_count)
    if qa_results:
        nodes += qa_nodes(device, qa_results)
    return nodes


def server_nodes(devices, clockbase, revision, usage_event_node, port):
    nodes = [
        Node('/qv/about/revision', 'int', revision if revision is not None else CURRENT_REVISION, readonly=True),
        Node('/qv/about/version', 'string', '22.02', readonly=True),
        Node('/qv/about/copyright', 'string', 'Simulated', readonly=True),
        Node('/qv/about/dataserver', 'string', 'Simulated data server', readonly=True),
        Node('/qv/about/fwrevision', 'int', 65000, readonly=True),
        Node('/qv/about/commit', 'string', 'simulated', readonly=True),
        Node('/qv/clockbase', 'double', float(clockbase), readonly=True, unit='1/s'),
        Node('/qv/config/open', 'int', 0, readonly=True),
        Node('/qv/config/port', 'int', port, readonly=True),
        Node('/qv/devices/connected', 'string', ','.join(d.upper() for d in devices), readonly=True),
        Node('/qv/devices/visible', 'string', ','.join(d.upper() for d in devices), readonly=True),
        Node('/qv/devices/discover', 'string', '', readonly=True),
    ]
    if usage_event_node:
        nodes.append(Node('/qv/raw/system/usageevent', 'bytes', b'', setting=False))
    return nodes + group_nodes()


def build_tree(devices, clockbase, revision=None, usage_event_node=True, port=0, device_types=None,
               settings_count=None, qa_results=0):
    tree = NodeTree()
    for node in server_nodes(devices, clockbase, revision, usage_event_node, port):
        tree.add(node)
    for device in devices:
        for node in device_nodes(device, clockbase, (device_types or {}).get(device), settings_count, qa_results):
            tree.add(node)
    return tree
