"""Content of the simulated tree: the server's own /qv nodes and one table of nodes per instrument."""
from .handshake import CURRENT_REVISION
from .nodetree import Node, NodeTree

DEMODS = 4
ADC_OPTIONS = {0: '"sigin0|signal_input0": Sig In 1', 1: '"sigin1|signal_input1": Sig In 2'}

# (relative path, kind, default value, extra attributes); "{d}" expands over the demodulators.
DEVICE_TABLE = [
    ('demods/{d}/sample', 'stream', None, {'stream': 'demod', 'description': 'Demodulator sample.'}),
    ('demods/{d}/rate', 'double', 1000.0, {'unit': '1/s', 'clamp': (1.0, 1.0e6)}),
    ('demods/{d}/enable', 'int', 1, {}),
    ('demods/{d}/order', 'int', 3, {'clamp': (1, 8)}),
    ('demods/{d}/timeconstant', 'double', 0.01, {'unit': 's', 'step': 1e-6}),
    ('demods/{d}/harmonic', 'int', 1, {}),
    ('demods/{d}/oscselect', 'int', 0, {}),
    ('demods/{d}/adcselect', 'int', 0, {'options': ADC_OPTIONS}),
    ('demods/{d}/phaseshift', 'double', 0.0, {'unit': 'deg'}),
    ('demods/{d}/trigger', 'int', 0, {}),
    ('oscs/0/freq', 'double', 100000.0, {'unit': 'Hz'}),
    ('auxins/0/sample', 'stream', None, {'stream': 'auxin', 'description': 'Auxiliary input sample.'}),
    ('auxins/0/rate', 'double', 100.0, {'unit': '1/s'}),
    ('dios/0/input', 'stream', None, {'stream': 'dio', 'description': 'Digital input sample.'}),
    ('dios/0/rate', 'double', 100.0, {'unit': '1/s'}),
    ('imps/0/sample', 'stream', None, {'stream': 'impedance', 'description': 'Impedance sample.'}),
    ('imps/0/rate', 'double', 100.0, {'unit': '1/s'}),
    ('scopes/0/wave', 'stream', None, {'stream': 'scope', 'description': 'Scope shots (sent on request).'}),
    ('scopes/0/enable', 'int', 0, {}),
    ('sigouts/0/on', 'int', 0, {}),
    ('sigouts/0/range', 'double', 1.0, {'unit': 'V'}),
    ('sigouts/0/offset', 'double', 0.0, {'unit': 'V'}),
    ('sigouts/0/gain', 'complex', complex(1.0, 0.0), {}),
    ('features/devtype', 'string', 'BRALOLI', {'readonly': True}),
    ('features/options', 'string', 'MF\nPID', {'readonly': True}),
    ('features/serial', 'string', '{dev}', {'readonly': True}),
    ('system/properties/timebase', 'double', None, {'readonly': True, 'unit': 's'}),
    ('system/fwrevision', 'int', 65000, {'readonly': True}),
    ('status/echowrite', 'int', 0, {'mirror': 'status/echoread'}),
    ('status/echoread', 'int', 0, {'readonly': True, 'untimed_updates': True}),
    ('awgs/0/waveform/waves/0', 'vector', [], {'element_type': 1}),
    ('cpus/0/program', 'bytes', b'', {'read_int': 65536, 'setting': False}),
]


def device_nodes(device, clockbase):
    device = device.lower()
    nodes = []
    for rel, kind, value, extra in DEVICE_TABLE:
        extra = dict(extra)
        if rel == 'system/properties/timebase':
            value = 1.0 / clockbase
        if value == '{dev}':
            value = device
        if 'mirror' in extra:
            extra['mirror'] = '/%s/%s' % (device, extra['mirror'])
        for d in (range(DEMODS) if '{d}' in rel else [None]):
            path = '/%s/%s' % (device, rel.format(d=d) if d is not None else rel)
            mirror = extra.get('mirror')
            attrs = dict(extra)
            if mirror and d is not None:
                attrs['mirror'] = mirror.format(d=d)
            nodes.append(Node(path, kind, value, **attrs))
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
    return nodes


def build_tree(devices, clockbase, revision=None, usage_event_node=True, port=0):
    tree = NodeTree()
    for node in server_nodes(devices, clockbase, revision, usage_event_node, port):
        tree.add(node)
    for device in devices:
        for node in device_nodes(device, clockbase):
            tree.add(node)
    return tree
