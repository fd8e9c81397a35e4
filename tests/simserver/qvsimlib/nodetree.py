"""Node tree of the simulated instruments: typed values, write rules, listings and JSON descriptions."""
import json
import re
import threading

import numpy as np

# Listing flag bits (the client's node-listing flags).
RECURSIVE = 0x1
ABSOLUTE = 0x2
LEAVES_ONLY = 0x4
SETTINGS_ONLY = 0x8
STREAMING_ONLY = 0x10
SUBSCRIBED_ONLY = 0x20
BASE_CHANNEL = 0x40
GET_ONLY = 0x80
EXCLUDE_STREAMING = 0x100000
EXCLUDE_VECTORS = 0x1000000

# Status codes the server answers with.
STATUS_NOT_FOUND = 0x4003
STATUS_GENERAL = 0x8000
STATUS_FAILED_INTERNALLY = 0x800E
STATUS_READ_ONLY = 0x8013
STATUS_NOT_SUPPORTED = 0x801C
STATUS_INVALID_ARGUMENT = 0x801F

# Vector element types: numpy dtype of each element.
ELEMENT_DTYPES = {
    0: np.dtype('<u1'), 1: np.dtype('<u2'), 2: np.dtype('<u4'), 3: np.dtype('<u8'), 4: np.dtype('<f4'),
    5: np.dtype('<f8'), 6: np.dtype('<u1'), 7: np.dtype('<c8'), 8: np.dtype('<c16'),
}

# Writes remembered per numeric node (older ones are dropped; the oldest kept one then stands for them).
MAX_HISTORY = 4096

KINDS = ('int', 'double', 'complex', 'string', 'bytes', 'vector', 'stream')

TYPE_TEXT = {
    'int': 'Integer (64 bit)', 'double': 'Double', 'complex': 'Complex Double', 'string': 'String',
    'bytes': 'QVVectorData', 'vector': 'QVVectorData',
}
# A streaming node's type text names the record its samples arrive in.
STREAM_TYPE_TEXT = {
    'demod': 'QVDemodSample', 'auxin': 'QVAuxInSample', 'dio': 'QVDIOSample', 'impedance': 'QVImpedanceSample',
    'scope': 'QVScopeWaveEx', 'qaresult': 'QVVectorData',
}


class SimError(Exception):
    """A request the server refuses with a command status."""

    def __init__(self, status, text=None):
        super().__init__(text or 'status 0x%04X' % status)
        self.status = status
        self.text = text


class Node:
    """One leaf of the tree with its typed value and the rules a write goes through."""

    def __init__(self, path, kind, value=None, readonly=False, setting=None, description='', unit='None',
                 options=None, clamp=None, step=None, element_type=None, stream=None, mirror=None,
                 untimed_updates=False, read_int=None):
        if kind not in KINDS:
            raise ValueError('unknown node kind %r' % kind)
        self.path = path.lower()
        self.kind = kind
        self.readonly = readonly
        self.setting = (not readonly and kind != 'stream') if setting is None else setting
        self.description = description or 'Simulated node %s.' % self.path
        self.unit = unit
        self.options = dict(options or {})
        self.clamp = clamp
        self.step = step
        self.element_type = element_type
        self.stream = stream
        self.mirror = mirror.lower() if mirror else None
        self.untimed_updates = untimed_updates
        # Some nodes read as a number but are written as bytes (a program node reads as its RAM size).
        self.read_int = read_int
        self.timestamp = 0
        self.value = None
        if kind != 'stream':
            self.value = self.coerce(value)
        # Numeric values with the clock time of every write: an instrument applies a setting some
        # time after the write, and its samples show the value in effect at their time stamps.
        self.history = [(-1, self.value)] if kind in ('int', 'double') else None

    def coerce(self, value):
        """Bring a value given by a test (JSON types allowed) into the node's own type."""
        kind = self.kind
        if kind == 'int':
            return int(value or 0)
        if kind == 'double':
            return float(value or 0.0)
        if kind == 'complex':
            if isinstance(value, (list, tuple)):
                return complex(value[0], value[1])
            if isinstance(value, dict):
                return complex(value.get('re', 0.0), value.get('im', 0.0))
            return complex(value or 0)
        if kind in ('string', 'bytes'):
            if value is None:
                return b''
            if isinstance(value, dict) and 'hex' in value:
                return bytes.fromhex(value['hex'])
            if isinstance(value, str):
                return value.encode('utf-8')
            return bytes(value)
        if kind == 'vector':
            etype = self.element_type if self.element_type is not None else 5
            if isinstance(value, dict):
                etype = int(value.get('elementType', etype))
                value = value.get('vector', [])
            self.element_type = etype
            if etype in (7, 8) and value and isinstance(value[0], (list, tuple)):
                value = [complex(re, im) for re, im in value]   # complex elements as [re, im], as gets give them
            return np.asarray(value if value is not None else [], dtype=ELEMENT_DTYPES[etype])
        return None

    def properties_text(self):
        parts = ['Read']
        if not self.readonly:
            parts.append('Write')
        if self.kind == 'stream':
            parts.append('Stream')
        if self.setting:
            parts.append('Setting')
        return ', '.join(parts)

    def type_text(self):
        if self.kind == 'stream':
            return STREAM_TYPE_TEXT.get(self.stream, 'QVDemodSample')
        return TYPE_TEXT[self.kind]

    def describe(self):
        entry = {'Node': self.path.upper(), 'Description': self.description, 'Properties': self.properties_text(),
                 'Type': self.type_text(), 'Unit': self.unit}
        if self.options:
            entry['Options'] = {str(k): v for k, v in self.options.items()}
        return entry

    def json_value(self):
        """The value in a JSON-friendly form (for the control channel)."""
        if self.kind == 'complex':
            return [self.value.real, self.value.imag]
        if self.kind in ('string', 'bytes'):
            try:
                return self.value.decode('utf-8')
            except UnicodeDecodeError:
                return {'hex': self.value.hex()}
        if self.kind == 'vector':
            data = self.value
            if np.iscomplexobj(data):
                return {'elementType': self.element_type, 'vector': [[v.real, v.imag] for v in data.tolist()]}
            return {'elementType': self.element_type, 'vector': data.tolist()}
        return self.value


def _shape(value, node):
    """Apply the node's limit and step; the result is what a device would report back."""
    if node.clamp is not None:
        lo, hi = node.clamp
        value = min(max(value, lo), hi)
    if node.step:
        value = round(value / node.step) * node.step
    return value


def _glob_regex(pattern):
    parts = [re.escape(p) for p in pattern.split('*')]
    return '.*'.join(parts)


class NodeTree:
    """All nodes of the server, shared by every client session; change listeners see every write."""

    def __init__(self):
        self._nodes = {}
        self._lock = threading.RLock()
        self._listeners = []

    # ----- structure
    def add(self, node):
        with self._lock:
            self._nodes[node.path] = node
        return node

    def remove(self, path):
        """Removes the leaves a path addresses (a leaf, every leaf below a branch, '*' as wildcard);
        True when any was there."""
        with self._lock:
            doomed = [n.path for n in self.match(path)] if normalize(path) not in ('', '/') else []
            return sum(self._nodes.pop(p, None) is not None for p in doomed) > 0

    def node(self, path):
        with self._lock:
            return self._nodes.get(normalize(path))

    def history(self, path):
        """A copy of a numeric node's writes as (tick, value); None when the path names no such node."""
        with self._lock:
            node = self._nodes.get(normalize(path))
            return None if node is None or node.history is None else list(node.history)

    def paths(self):
        with self._lock:
            return sorted(self._nodes)

    def add_listener(self, fn):
        with self._lock:
            self._listeners.append(fn)

    def remove_listener(self, fn):
        with self._lock:
            if fn in self._listeners:
                self._listeners.remove(fn)

    # ----- matching
    def match(self, pattern):
        """Leaves addressed by a path: the leaf itself, or every leaf below a branch; '*' is a wildcard."""
        pattern = normalize(pattern)
        with self._lock:
            if '*' not in pattern and pattern in self._nodes:
                return [self._nodes[pattern]]
            if pattern in ('', '/'):
                return [self._nodes[p] for p in sorted(self._nodes)]
            rx = re.compile(_glob_regex(pattern) + '(?:/.*)?', re.DOTALL)
            return [self._nodes[p] for p in sorted(self._nodes) if rx.fullmatch(p)]

    # ----- writes
    def _changed(self, node, timestamp):
        node.timestamp = timestamp
        if node.history is not None:
            node.history.append((int(timestamp), node.value))
            if len(node.history) > MAX_HISTORY:
                del node.history[:len(node.history) - MAX_HISTORY]
        for fn in list(self._listeners):
            fn(node)
        if node.mirror:
            target = self._nodes.get(node.mirror)
            if target is not None:
                target.value = target.coerce(node.value)
                self._changed(target, timestamp)

    def _writable(self, path):
        node = self._nodes.get(normalize(path))
        if node is None:
            return None
        if node.readonly or node.kind == 'stream':
            raise SimError(STATUS_READ_ONLY, 'Attempt to set a read-only node: %s' % node.path)
        return node

    def set_numeric(self, path, value, timestamp, complex_request=False):
        """Write an integer, double or complex value; returns the node (None when not found)."""
        with self._lock:
            node = self._writable(path)
            if node is None:
                return None
            if node.kind == 'int':
                if complex_request:
                    raise SimError(STATUS_NOT_SUPPORTED)
                node.value = int(_shape(int(round(value)) if isinstance(value, float) else int(value), node))
            elif node.kind == 'double':
                if complex_request:
                    raise SimError(STATUS_NOT_SUPPORTED)
                node.value = float(_shape(float(value), node))
            elif node.kind == 'complex':
                node.value = complex(value)
            else:
                raise SimError(STATUS_NOT_SUPPORTED, 'Node %s does not take numbers.' % node.path)
            self._changed(node, timestamp)
            return node

    def set_bytes(self, path, data, timestamp):
        """Write a byte array; on integer nodes with options the bytes are taken as a keyword."""
        with self._lock:
            node = self._writable(path)
            if node is None:
                return None
            if node.kind in ('string', 'bytes'):
                node.value = bytes(data)
            elif node.kind == 'int' and node.options:
                keyword = bytes(data).decode('latin-1')
                for key, text in node.options.items():
                    names = text.split(':', 1)[0].strip('"').split('|')
                    if keyword in names:
                        node.value = int(key)
                        break
                else:
                    raise SimError(3)
            else:
                raise SimError(STATUS_INVALID_ARGUMENT)
            self._changed(node, timestamp)
            return node

    def set_vector(self, path, array, element_type, timestamp):
        with self._lock:
            node = self._writable(path)
            if node is None:
                return None
            if node.kind != 'vector':
                raise SimError(STATUS_INVALID_ARGUMENT, 'Node %s is not a vector.' % node.path)
            node.element_type = element_type
            node.value = array
            self._changed(node, timestamp)
            return node

    def set_from_control(self, path, value, timestamp):
        """Write without the client-side rules (read-only nodes included): tests drive the device this way."""
        with self._lock:
            node = self._nodes.get(normalize(path))
            if node is None:
                raise KeyError(path)
            node.value = node.coerce(value)
            self._changed(node, timestamp)
            return node

    # ----- listings
    def selects(self, node, flags, subscribed):
        """Whether the listing flags keep this leaf."""
        if flags & SETTINGS_ONLY and not node.setting:
            return False
        if flags & STREAMING_ONLY and node.kind != 'stream':
            return False
        if flags & (EXCLUDE_STREAMING | GET_ONLY) and node.kind == 'stream':
            return False
        if flags & EXCLUDE_VECTORS and node.kind == 'vector':
            return False
        if flags & SUBSCRIBED_ONLY and not subscribed(node.path):
            return False
        if flags & BASE_CHANNEL and any(p.isdigit() and p != '0' for p in node.path.split('/')):
            return False
        return True

    def list_paths(self, path, flags, subscribed=lambda p: False):
        """Entries of a plain listing, in upper case as the server writes them."""
        base = normalize(path)
        leaves = [n for n in self.match(base) if self.selects(n, flags, subscribed)]
        if '*' in base or flags & RECURSIVE or (len(leaves) == 1 and leaves[0].path == base):
            names = [n.path for n in leaves]
        else:
            # Direct children of the branch: leaves, and branches that hold a selected leaf.
            depth = len([p for p in base.split('/') if p])
            seen = []
            for n in leaves:
                parts = [p for p in n.path.split('/') if p]
                child = '/' + '/'.join(parts[:depth + 1])
                if flags & LEAVES_ONLY and child != n.path:
                    continue
                if child not in seen:
                    seen.append(child)
            names = seen
        if not flags & ABSOLUTE:
            prefix = base.split('*', 1)[0].rsplit('/', 1)[0] if '*' in base else base
            names = [relative(p, prefix) for p in names]
        return [p.upper() for p in names]

    def list_json(self, path, flags, subscribed=lambda p: False):
        base = normalize(path)
        leaves = [n for n in self.match(base) if self.selects(n, flags, subscribed)]
        if not (flags & RECURSIVE or '*' in base):
            depth = len([p for p in base.split('/') if p])
            leaves = [n for n in leaves if len([p for p in n.path.split('/') if p]) <= depth + 1]
        return json.dumps({n.path: n.describe() for n in leaves}, indent=1)


def normalize(path):
    if isinstance(path, bytes):
        path = path.decode('latin-1')
    path = path.strip().lower()
    if path and not path.startswith('/'):
        path = '/' + path
    if len(path) > 1 and path.endswith('/'):
        path = path[:-1]
    return path


def relative(path, base):
    if base in ('', '/'):
        return path.lstrip('/')
    if path == base:
        return path.rsplit('/', 1)[-1]
    return path[len(base):].lstrip('/')
