"""Replies that lie about what was asked, each a request fault action: another node's value under the
request's reference, a listing whose bytes are no text, vector frames of an element type no device has, a
reply sent twice."""
import struct

from .framing import HEADER_SIZE, encode_block

# other_path (`path_of`: the node whose value answers a read, a get or a read of many nodes), listing_bytes (`hex`: the listing's text),
# element_type (`element_type`: written into every vector frame of the reply), twice (the reply's blocks, then
# the same blocks again: one acknowledgement of a vector chunk read as two).
ACTIONS = ('other_path', 'listing_bytes', 'element_type', 'twice')

NODE_DATA = 15
GET_ACCEPTED = 6
NODE_COUNT, GET_NODES_DONE = 38, 39
VALUE_TYPE_VECTOR = 67
# Node data payload: value type (2), count (4), path length (2), path; a vector frame then holds its time
# stamp (8), frame length (2) and eight header words, the third of which is the element type.
ELEMENT_TYPE_AFTER_PATH = 8 + 2 + 2 * 4


def lie(action, params, ref, blocks, value_blocks):
    """The reply blocks that take the place of `blocks`, the honest reply to a request of reference `ref`.
    `value_blocks(path, ref)` gives the node-data blocks of a node's value."""
    if action == 'other_path':
        values = value_blocks(params['path_of'], ref)
        if blocks and struct.unpack_from('<H', blocks[0])[0] == NODE_COUNT:
            # A read of many nodes: the count, the other node's value, the end of the read.
            return [encode_block(NODE_COUNT, ref, struct.pack('<I', 1 if values else 0))] + values + [
                encode_block(GET_NODES_DONE, ref)]
        return [encode_block(GET_ACCEPTED, ref, struct.pack('<I', 1 if values else 0))] + values
    if action == 'listing_bytes':
        if not blocks:
            return blocks
        msg_type = struct.unpack_from('<H', blocks[0])[0]
        return [encode_block(msg_type, ref, bytes.fromhex(params.get('hex', 'ff')) + b'\x00')]
    if action == 'element_type':
        return [_with_element_type(b, int(params.get('element_type', 99))) for b in blocks]
    if action == 'twice':
        return blocks + blocks
    raise ValueError('unknown lie %r' % action)


def _with_element_type(block, element_type):
    msg_type = struct.unpack_from('<H', block)[0]
    if msg_type != NODE_DATA or len(block) < HEADER_SIZE + 8:
        return block
    value_type, _, path_length = struct.unpack_from('<HIH', block, HEADER_SIZE)
    at = HEADER_SIZE + 8 + path_length + ELEMENT_TYPE_AFTER_PATH
    if value_type != VALUE_TYPE_VECTOR or len(block) < at + 4:
        return block
    return block[:at] + struct.pack('<I', element_type) + block[at + 4:]
