"""Fault rules: what the server does wrong, on which request or after how many streamed messages."""
import fnmatch
import random
import struct
import threading

from . import lies
from .framing import encode_block, encode_raw_header, node_data_payload, short_string

REQUEST_ACTIONS = ('drop', 'delay', 'error', 'wrong_type', 'close', 'reset', 'stall', 'malformed', 'node_error',
                   'deep_json', 'trickle', 'flood', 'vector_cut', 'vector_error_word', 'unapplied',
                   'many_nodes')
STREAM_ACTIONS = ('drop', 'close', 'reset', 'stall', 'malformed', 'error', 'raw', 'random')
# The replies that lie about what was asked (qvsimlib/lies.py).
REQUEST_ACTIONS += lies.ACTIONS
MALFORMED_KINDS = ('illegal_path_length', 'block_too_short', 'below_header', 'short_payload', 'long_path',
                   'oversize')

MAX_EVENT_BYTES = 4194304


class FaultRule:
    """One fault: `on` "request" (matched by type and path glob) or "stream" (after `after` messages)."""

    def __init__(self, fields):
        fields = dict(fields)
        self.on = fields.pop('on', 'request')
        self.action = fields.pop('action')
        self.type = fields.pop('type', None)
        self.path = fields.pop('path', None)
        self.count = int(fields.pop('count', 1))      # -1: every match
        self.after = int(fields.pop('after', 0))
        self.session = fields.pop('session', None)
        # On vector chunks (31) only: "first" the chunk at offset 0, "last" the chunk that ends the vector.
        self.chunk = fields.pop('chunk', None)
        if self.chunk not in (None, 'first', 'last'):
            raise ValueError('unknown chunk %r' % self.chunk)
        self.params = fields
        allowed = REQUEST_ACTIONS if self.on == 'request' else STREAM_ACTIONS if self.on == 'stream' else ()
        if self.action not in allowed:
            raise ValueError('unknown %s fault action %r' % (self.on, self.action))
        if self.action == 'raw':
            bytes.fromhex(str(self.params.get('hex', '')))  # a bad text is refused here, not when it fires
        if self.action == 'malformed' and self.params.get('kind', 'short_payload') not in MALFORMED_KINDS:
            raise ValueError('unknown malformed kind %r' % self.params.get('kind'))
        types = self.type if isinstance(self.type, list) else [self.type] if self.type is not None else None
        self._types = None if types is None else set(int(t) for t in types)

    def matches_request(self, session_id, msg_type, path, entry=None):
        if self.on != 'request' or self.count == 0:
            return False
        if self.chunk is not None and not _is_chunk(entry, self.chunk):
            return False
        if self.session is not None and self.session != session_id:
            return False
        if self._types is not None and msg_type not in self._types:
            return False
        if self.path is not None and not fnmatch.fnmatchcase((path or '').lower(), self.path.lower()):
            return False
        return True

    def matches_stream(self, session_id, sent):
        if self.on != 'stream' or self.count == 0:
            return False
        if self.session is not None and self.session != session_id:
            return False
        return sent >= self.after

    def as_dict(self):
        d = {'on': self.on, 'action': self.action, 'count': self.count}
        for key in ('type', 'path', 'session', 'chunk'):
            if getattr(self, key) is not None:
                d[key] = getattr(self, key)
        if self.on == 'stream':
            d['after'] = self.after
        d.update(self.params)
        return d


def _is_chunk(entry, which):
    """Whether the logged request `entry` is the first or the last chunk of a vector upload."""
    if not entry or entry.get('type') != 31 or 'offset' not in entry:
        return False
    if which == 'first':
        return entry['offset'] == 0
    return entry['offset'] + entry['count'] >= entry['total']


class FaultBook:
    """The rules of a server; the first matching rule with uses left fires and uses one up."""

    def __init__(self):
        self._rules = []
        self._lock = threading.Lock()

    def add(self, fields):
        rule = FaultRule(fields)
        with self._lock:
            self._rules.append(rule)
        return rule

    def clear(self):
        with self._lock:
            self._rules.clear()

    def rules(self):
        with self._lock:
            return [r.as_dict() for r in self._rules]

    def _take(self, pred):
        with self._lock:
            for rule in self._rules:
                if pred(rule):
                    if rule.count > 0:
                        rule.count -= 1
                    return rule
        return None

    def for_request(self, session_id, msg_type, path, entry=None):
        return self._take(lambda r: r.matches_request(session_id, msg_type, path, entry))

    def for_stream(self, session_id, sent):
        return self._take(lambda r: r.matches_stream(session_id, sent))


def random_bytes(count, seed):
    """`count` bytes from a generator seeded with `seed`: the same bytes on every run."""
    return random.Random(int(seed)).randbytes(max(0, int(count)))


def cut_in_bytes(action, params):
    """The bytes of a `raw` (`hex`) or `random` (`bytes`, default 4096; `seed`, default 0) action."""
    if action == 'raw':
        return bytes.fromhex(params['hex'])
    return random_bytes(params.get('bytes', 4096), params.get('seed', 0))


def malformed_block(kind, ref=0, path='/dev1234/demods/0/sample', normal=None, keep=2):
    """Bytes of a deliberately broken block. `normal` is the first block of the regular answer."""
    if kind == 'illegal_path_length':
        return encode_raw_header(4, ref, 13) + b'\x00'
    if kind == 'block_too_short':
        return encode_raw_header(2, ref, 18) + struct.pack('<H', 5) + b'abcd'
    if kind == 'below_header':
        return encode_raw_header(6, ref, 8)
    if kind == 'short_payload':
        if normal is None:
            normal = encode_block(6, ref, struct.pack('<I', 1))
        msg_type, _, _, nref, _ = struct.unpack_from('<HHIHH', normal)
        return encode_block(msg_type, nref, normal[12:12 + keep]) if len(normal) > 12 else normal
    if kind == 'long_path':
        return encode_block(15, ref, node_data_payload(1, 1, '/' + 'a' * 255, struct.pack('<d', 1.0)))
    if kind == 'oversize':
        return encode_block(15, ref, struct.pack('<HI', 1, 1) + short_string(path) + bytes(MAX_EVENT_BYTES + 1))
    raise ValueError('unknown malformed kind %r' % kind)
