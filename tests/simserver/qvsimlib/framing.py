"""Block framing of the binary message protocol: headers, the path rule, payload readers and writers."""
import struct

HEADER = struct.Struct('<HHIHH')
HEADER_SIZE = 12

# Types that never carry a path field; every other type does whenever the block is longer than its header.
PATHLESS_TYPES = frozenset({1, 3, 6, 10, 12, 14, 15, 16, 22, 23, 24, 25, 32, 36, 38, 50, 51})

# Guard against a peer announcing a huge block: we would otherwise buffer forever.
MAX_BLOCK = 64 * 1024 * 1024

ILLEGAL_PATH_LENGTH = "Illegal path length detected. Serious protocol error."
BLOCK_TOO_SHORT = "Block length too short. Serious protocol error."
BLOCK_BELOW_HEADER = "Block length below header size. Serious protocol error."
BLOCK_TOO_LARGE = "Block length too large. Serious protocol error."


def is_path_bearing(msg_type, block_length):
    return block_length != HEADER_SIZE and msg_type not in PATHLESS_TYPES


class ShortPayload(Exception):
    """A payload ended before the field being read."""


class Message:
    """One parsed block: type, reference, path field (None when the block has none) and payload.

    `body` keeps every byte after the header, so types whose payload does not follow the path
    rule (the cancel request) can be re-read as a whole.
    """
    __slots__ = ('type', 'ref', 'path', 'payload', 'body')

    def __init__(self, msg_type, ref, path, payload, body):
        self.type = msg_type
        self.ref = ref
        self.path = path
        self.payload = payload
        self.body = body

    def path_text(self):
        return (self.path or b'').decode('latin-1')


def encode_block(msg_type, ref, payload=b'', path=None):
    """Frame one block. `path` is given for path-bearing types and is written as the path field."""
    if path is not None:
        if isinstance(path, str):
            path = path.encode('latin-1')
        payload = struct.pack('<H', len(path)) + path + payload
    length = HEADER_SIZE + len(payload)
    if path is None and is_path_bearing(msg_type, length):
        # A payload of a path-bearing type would be misread by the peer; refuse to build it.
        raise ValueError('type %d carries a path field; give the path' % msg_type)
    return HEADER.pack(msg_type, 0, length & 0xFFFFFFFF, ref, 0) + payload


def encode_raw_header(msg_type, ref, block_length):
    """A header with any block length, for deliberately malformed blocks."""
    return HEADER.pack(msg_type, 0, block_length & 0xFFFFFFFF, ref, 0)


class BlockParser:
    """Cuts a byte stream into messages with the same rules as the client's receive engine.

    Protocol errors are collected in `errors` and parsing resumes at the byte after the point of
    detection, as the client's engine does; a block whose length is below its header is treated
    like a path-length error.
    """

    def __init__(self):
        self._buf = bytearray()
        self.errors = []

    def feed(self, data):
        self._buf += data
        out = []
        buf = self._buf
        pos = 0
        while len(buf) - pos >= HEADER_SIZE:
            msg_type, _, length, ref, _ = HEADER.unpack_from(buf, pos)
            if length == HEADER_SIZE:
                out.append(Message(msg_type, ref, None, b'', b''))
                pos += HEADER_SIZE
                continue
            path_bearing = is_path_bearing(msg_type, length)
            if path_bearing:
                if length < HEADER_SIZE + 2:
                    self.errors.append(ILLEGAL_PATH_LENGTH)
                    pos += HEADER_SIZE
                    continue
                if len(buf) - pos < HEADER_SIZE + 2:
                    break
                (plen,) = struct.unpack_from('<H', buf, pos + HEADER_SIZE)
                if length < HEADER_SIZE + 2 + plen:
                    self.errors.append(BLOCK_TOO_SHORT)
                    pos += HEADER_SIZE + 2
                    continue
            elif length < HEADER_SIZE:
                self.errors.append(BLOCK_BELOW_HEADER)
                pos += HEADER_SIZE
                continue
            if length > MAX_BLOCK:
                self.errors.append(BLOCK_TOO_LARGE)
                pos += HEADER_SIZE
                continue
            if len(buf) - pos < length:
                break
            body = bytes(buf[pos + HEADER_SIZE:pos + length])
            if path_bearing:
                path = body[2:2 + plen]
                payload = body[2 + plen:]
            else:
                path = None
                payload = body
            out.append(Message(msg_type, ref, path, payload, body))
            pos += length
        del buf[:pos]
        return out

    def pending(self):
        return len(self._buf)


class Reader:
    """Little-endian field reader over a payload; running past the end raises ShortPayload."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def _take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ShortPayload('payload ends at %d, field needs %d bytes at %d' % (len(self.data), size, self.pos))
        value = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return value[0] if len(value) == 1 else value

    def u8(self):
        return self._take('<B')

    def u16(self):
        return self._take('<H')

    def u32(self):
        return self._take('<I')

    def u64(self):
        return self._take('<Q')

    def i64(self):
        return self._take('<q')

    def f64(self):
        return self._take('<d')

    def bytes(self, n):
        if self.pos + n > len(self.data):
            raise ShortPayload('payload ends at %d, %d bytes wanted at %d' % (len(self.data), n, self.pos))
        value = bytes(self.data[self.pos:self.pos + n])
        self.pos += n
        return value

    def string(self):
        return self.bytes(self.u16())

    def rest(self):
        value = bytes(self.data[self.pos:])
        self.pos = len(self.data)
        return value

    def remaining(self):
        return len(self.data) - self.pos


def short_string(text):
    if isinstance(text, str):
        text = text.encode('latin-1')
    return struct.pack('<H', len(text)) + text


def node_data_payload(value_type, count, path, value_bytes):
    """Payload of a node-data message: value type, count, path, then the value bytes."""
    return b''.join(node_data_parts(value_type, count, path, value_bytes))


def node_data_parts(value_type, count, path, value_bytes):
    """The same payload in two parts, the fields before the values and the values as given, so that
    large values reach the socket without being copied into one block."""
    return struct.pack('<HI', value_type, count) + short_string(path), value_bytes


def block_parts(msg_type, ref, parts):
    """A pathless block as parts: the header joined to the first part, the other parts as they are."""
    length = HEADER_SIZE + sum(len(part) for part in parts)
    if is_path_bearing(msg_type, length):
        raise ValueError('type %d carries a path field; give the path' % msg_type)
    return [HEADER.pack(msg_type, 0, length & 0xFFFFFFFF, ref, 0) + parts[0]] + list(parts[1:])


def command_status_payload(status, text=None):
    payload = struct.pack('<H', status & 0xFFFF)
    if text:
        raw = text.encode('utf-8')
        payload += struct.pack('<I', len(raw)) + raw
    return payload
