"""Message catalogue of the binary protocol as the server sees it: request names and their decoding."""
from .framing import Reader, ShortPayload

# Request types sent by clients, with the name used in the request log.
REQUEST_NAMES = {
    2: 'listNodes', 4: 'get', 5: 'getAsPollData', 7: 'setInt', 8: 'setDouble', 9: 'setBytes',
    11: 'subscribe', 13: 'unsubscribe', 17: 'updateDevices', 19: 'syncSetInt', 20: 'syncSetDouble',
    21: 'syncSetBytes', 22: 'connectDevice', 24: 'disconnectDevice', 26: 'sync', 28: 'asyncSubscribe',
    29: 'asyncUnsubscribe', 30: 'asyncGetAsPollData', 31: 'vectorChunk', 35: 'listNodesJson', 37: 'getNodes',
    40: 'cancel', 48: 'setComplex', 49: 'syncSetComplex', 50: 'transaction',
}

# Server replies.
HELLO, NODE_LIST, GET_ACCEPTED, SET_ACCEPTED, SUBSCRIBED, UNSUBSCRIBED = 1, 3, 6, 10, 12, 14
NODE_DATA, COMMAND_STATUS, DEVICES_UPDATED, DEVICE_CONNECTED, DEVICE_DISCONNECTED = 15, 16, 18, 23, 25
SYNCED, VECTOR_ACCEPTED, JSON_TEXT, NODE_COUNT, GET_NODES_DONE, TRANSACTION_APPLIED = 27, 32, 36, 38, 39, 51

# Value types on the wire.
VT_DOUBLE, VT_INT, VT_BYTES = 1, 2, 7
VT_DOUBLE_TS, VT_INT_TS, VT_COMPLEX_TS, VT_BYTES_TS = 32, 33, 34, 38
VT_ASYNC_REPLY = 50
VT_VECTOR = 67

# Command codes that asynchronous replies (value type 50) carry, by tagged request type: a get as
# event is command 6, the tagged (un)subscriptions carry the code of their synchronous request.
ASYNC_REPLY_COMMANDS = {28: 11, 29: 13, 30: 6}

SET_INT_TYPES = (7, 19)
SET_DOUBLE_TYPES = (8, 20)
SET_COMPLEX_TYPES = (48, 49)
SET_BYTES_TYPES = (9, 21)
WRITE_TYPES = frozenset(SET_INT_TYPES + SET_DOUBLE_TYPES + SET_COMPLEX_TYPES + SET_BYTES_TYPES + (31,))


def _text(raw):
    return raw.decode('latin-1')


def decode_request(msg):
    """The fields of a request as a dict for the log and the handlers; 'error' is set when it is short."""
    entry = {'type': msg.type, 'ref': msg.ref, 'name': REQUEST_NAMES.get(msg.type, 'unknown')}
    if msg.path is not None:
        entry['path'] = msg.path_text()
    r = Reader(msg.payload)
    t = msg.type
    try:
        if t in (2, 35, 37):
            entry['flags'] = r.u32()
        elif t in SET_INT_TYPES:
            entry['value'] = r.i64()
        elif t in SET_DOUBLE_TYPES:
            entry['value'] = r.f64()
        elif t in SET_COMPLEX_TYPES:
            entry['value'] = [r.f64(), r.f64()]
        elif t in SET_BYTES_TYPES:
            data = r.bytes(r.u32())
            entry['length'] = len(data)
            entry['hex'] = data.hex()
            try:
                entry['text'] = data.decode('utf-8')
            except UnicodeDecodeError:
                pass
        elif t in (28, 29, 30):
            entry['tag'] = r.u32()
        elif t == 31:
            entry['total'] = r.u64()
            entry['offset'] = r.u64()
            entry['count'] = r.u32()
            entry['elementType'] = r.u8()
            entry['hex'] = r.rest().hex()
        elif t == 22:
            r = Reader(msg.body)
            entry['device'] = _text(r.string())
            entry['interface'] = _text(r.string())
            entry['parameters'] = _text(r.string())
        elif t == 24:
            entry['device'] = _text(Reader(msg.body).string())
        elif t == 40:
            # Path-bearing by the framing rule, yet its body is a 32-bit 1 and the reference to cancel.
            r = Reader(msg.body)
            entry.pop('path', None)
            entry['word'] = r.u32()
            entry['cancelRef'] = r.u16()
        elif t == 50:
            mark = Reader(msg.body).u8()
            entry['mark'] = 'begin' if mark == 0 else 'end' if mark == 1 else mark
    except ShortPayload as exc:
        entry['error'] = str(exc)
    return entry
