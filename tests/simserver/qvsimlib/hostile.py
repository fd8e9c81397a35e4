"""Hostile answers: blocks whose headers announce far more than follows, floods of replies to requests
the client never made, and JSON nested deeper than any listing. They are produced lazily, piece by
piece as the client's socket takes them, so that the server itself stays small."""
from .framing import encode_raw_header

PIECE_BYTES = 1 << 20
# References the client's counter reaches only after tens of thousands of requests.
UNKNOWN_REF_FIRST = 0xF000


def announced_block(msg_type, ref, length, send=None):
    """A header announcing `length` bytes, then zeros: `send` bytes of them, or all the header promises
    (the client is expected to give up long before)."""
    body = max(0, (length & 0xFFFFFFFF) - 12) if send is None else max(0, int(send))
    yield encode_raw_header(msg_type, ref, length)
    zeros = bytes(min(PIECE_BYTES, body))
    while body > 0:
        piece = zeros if body >= len(zeros) else zeros[:body]
        body -= len(piece)
        yield piece


def unsolicited_replies(count, msg_type=27, first_ref=UNKNOWN_REF_FIRST):
    """`count` bare 12-byte replies of `msg_type`, their references cycling from `first_ref` to 0xFFFF."""
    span = 0x10000 - first_ref
    batch = b''.join(encode_raw_header(msg_type, first_ref + (i % span), 12) for i in range(4096))
    while count > 0:
        n = min(count, 4096)
        count -= n
        yield batch[:12 * n]


def bare_flood(msg_type, total_bytes, then=()):
    """Bare 12-byte blocks of `msg_type` with reference 0, `total_bytes` of them, then the blocks of `then`:
    replies to no request sent before a reply."""
    batch = encode_raw_header(msg_type, 0, 12) * 4096
    left = max(0, int(total_bytes))
    while left > 0:
        piece = batch[:min(len(batch), left + (-left) % 12)]
        left -= len(piece)
        yield piece
    for reply in then:
        yield reply


def many_nodes(ref, announce, nodes, path):
    """A read of many nodes answered by the node count `announce`, then `nodes` values on distinct paths
    (`path`/0, `path`/1, ...) with the request's reference, then the end of the read: more nodes than it
    announced when `nodes` > `announce`."""
    from .framing import encode_block, node_data_payload
    import struct
    yield encode_block(38, ref, struct.pack('<I', int(announce) & 0xFFFFFFFF))
    batch = []
    for index in range(max(0, int(nodes))):
        batch.append(encode_block(15, ref, node_data_payload(1, 1, '%s/%d' % (path, index), struct.pack('<d', index))))
        if len(batch) == 4096:
            yield b''.join(batch)
            batch = []
    if batch:
        yield b''.join(batch)
    yield encode_block(39, ref)


def deep_json(depth):
    """A JSON object nested `depth` levels deep, as the text of a listing reply."""
    return '{"a":' * depth + '{}' + '}' * depth


def node_data_flood(path, total_bytes, block_bytes=0x10000, then=()):
    """Node data of `path` (reference 0, demodulator samples of zeros) in blocks of `block_bytes` record
    bytes, `total_bytes` of records in all, then the blocks of `then`: data nobody asked for sent before
    a reply."""
    from .framing import encode_block, node_data_payload
    records = max(1, int(block_bytes) // 64)
    block = encode_block(15, 0, node_data_payload(3, records, path, bytes(64 * records)))
    left = max(0, int(total_bytes))
    while left > 0:
        left -= 64 * records
        yield block
    for reply in then:
        yield reply


def vector_frames(path, paths=1, frames=1, frame_bytes=65500, total=0xFFFFFFFF, frame_count=0xFFFFFFFF):
    """Vector frames (node data of value type 67, reference 0, element type 0) whose headers announce
    `frame_count` frames and `total` bytes: `frames` consecutive frames of `frame_bytes` data bytes each,
    from frame 0 on, of `path` alone or, with `paths` N above 1, of each of the paths `path`/0 ...
    `path`/N-1 in turn (first frames of vectors on distinct paths). A vector that never ends, or many that
    never get past their start."""
    from .framing import encode_block, node_data_payload
    import struct
    data = bytes(max(0, min(int(frame_bytes), 0xFFFF - 32)) // 4 * 4)
    names = [path] if int(paths) <= 1 else ['%s/%d' % (path, i) for i in range(int(paths))]
    batch, size = [], 0
    for name in names:
        for index in range(max(0, int(frames))):
            words = struct.pack('<8I', int(frame_count) & 0xFFFFFFFF, index, 0, int(total) & 0xFFFFFFFF, 0,
                                index * len(data) // 4, 0, 0)
            frame = struct.pack('<QH', 1, 32 + len(data)) + words + data
            batch.append(encode_block(15, 0, node_data_payload(67, 1, name, frame)))
            size += len(batch[-1])
            if size >= PIECE_BYTES:
                yield b''.join(batch)
                batch, size = [], 0
    if batch:
        yield b''.join(batch)
