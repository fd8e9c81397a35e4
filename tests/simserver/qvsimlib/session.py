"""One client connection of the simulated server: handshake, request handling, streaming and faults."""
import copy
import heapq
import select
import socket
import struct
import threading
import time
import traceback

import numpy as np

from . import handshake as hs
from . import hostile
from . import lies
from .faults import cut_in_bytes, malformed_block
from .framing import BlockParser, block_parts, command_status_payload, encode_block, node_data_payload, short_string
from .messages import (COMMAND_STATUS, DEVICE_CONNECTED, DEVICE_DISCONNECTED, DEVICES_UPDATED, GET_ACCEPTED,
                       GET_NODES_DONE, JSON_TEXT, NODE_COUNT, NODE_DATA, NODE_LIST, SET_ACCEPTED, SET_BYTES_TYPES,
                       SET_COMPLEX_TYPES, SET_DOUBLE_TYPES, SET_INT_TYPES, SUBSCRIBED, SYNCED,
                       TRANSACTION_APPLIED, UNSUBSCRIBED, VECTOR_ACCEPTED, VT_ASYNC_REPLY, VT_BYTES, VT_BYTES_TS,
                       VT_COMPLEX_TS, VT_DOUBLE, VT_DOUBLE_TS, VT_INT, VT_INT_TS, VT_VECTOR, WRITE_TYPES,
                       ASYNC_REPLY_COMMANDS, decode_request)
from .outqueue import OutQueue, SlowLink
from .nodetree import (ELEMENT_DTYPES, STATUS_GENERAL, STATUS_INVALID_ARGUMENT,
                       STATUS_NOT_FOUND, STATUS_NOT_SUPPORTED, SimError, normalize)
from .streaming import (STREAM_KINDS, StreamState, due_payloads, owed_samples, piece_samples, single_record_payload,
                        stream_dt)

MAX_LINE = 65536
INJECT_ACTIONS = ('close', 'reset', 'stall', 'resume', 'release', 'error', 'malformed', 'raw', 'random',
                  'node_data', 'vector_error', 'announced_block', 'unsolicited', 'vector_frames')
# Bytes kept ready for the socket while a flood is being sent.
FLOOD_BACKLOG = 1 << 20
STATUS_VECTOR_TYPE = 0x900D
STATUS_VECTOR_LENGTH = 0x900E
STATUS_VECTOR_RANGE = 0x9009
U32 = struct.Struct('<I')


def _status(ref, status, text=None):
    return encode_block(COMMAND_STATUS, ref, command_status_payload(status, text))


class ClientSession(threading.Thread):
    """Serves one TCP client on its own thread; other threads reach it only through `call_soon`."""

    def __init__(self, server, sock, session_id):
        super().__init__(name='qvsim-session-%d' % session_id, daemon=True)
        self.server = server
        self.sock = sock
        self.id = session_id
        self.tree = server.tree
        self.clock = server.clock
        self.parser = BlockParser()
        self.legacy = False
        self.extended = False
        self.level = None
        self.version = (0, 0, 0)
        self.streams = {}            # stream leaf -> StreamState
        self.subscribed = set()      # other leaves whose changes are sent
        self.in_transaction = False
        self.transaction_queue = []
        self.vectors = {}            # (reference, path) -> upload being assembled
        self.stream_sent = 0
        self._out = OutQueue()      # bytes for the client, block by block
        self._scheduled = []         # heap of (due, order, bytes): delayed replies
        self._next_send = 0.0
        self._link = SlowLink()       # the pace of the `link_bytes_per_s` knob
        self._order = 0
        self._stall_until = None
        self._ending = None          # "close", "reset" or "peer"
        self._end_reason = None
        self._calls = []
        self._lock = threading.Lock()
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._last_clock = self.clock.now()
        self._node_errors = {}
        self._vector_cut = None      # the `vector_cut` fault of the request being answered
        self._recv_count = 0         # numbers the reads of the client's bytes for the request log
        self._floods = []            # hostile answers sent piece by piece (qvsimlib/hostile.py)

    # ----- cross-thread entry points
    def call_soon(self, fn):
        """Run fn on the session's thread; the returned event is set once it has run."""
        done = threading.Event()

        def call():
            try:
                fn()
            finally:
                done.set()
        with self._lock:
            self._calls.append(call)
        self.wake()
        return done

    def call_and_wait(self, fn, timeout=2.0):
        """Run fn on the session's thread and wait for it (a session that has ended runs nothing)."""
        done = self.call_soon(fn)
        while not done.wait(0.05):
            timeout -= 0.05
            if timeout <= 0 or not self.is_alive():
                return False
        return True

    def wake(self):
        try:
            self._wake_w.send(b'x')
        except OSError:
            pass

    def describe(self):
        return {'id': self.id, 'legacy': self.legacy, 'extended': self.extended, 'level': self.level,
                'streams': sorted(self.streams), 'subscribed': sorted(self.subscribed),
                'inTransaction': self.in_transaction, 'streamMessages': self.stream_sent,
                'backlogBytes': len(self._out), 'owedSamples': self._owed(), 'floods': len(self._floods)}

    def _on_change(self, node):
        if node.path not in self.subscribed:
            return
        blocks = self._value_blocks(node, 0, untimed=node.untimed_updates)
        self.call_soon(lambda: self._queue(blocks))

    # ----- life
    def run(self):
        self.tree.add_listener(self._on_change)
        try:
            if self._handshake():
                self._serve()
        except OSError:
            pass
        except Exception:
            self.server.log_event({'kind': 'internal_error', 'session': self.id, 'text': traceback.format_exc()})
        finally:
            self.tree.remove_listener(self._on_change)
            self._finish()
            self.server.session_ended(self, self._end_reason or self._ending or
                                      ('stop' if self.server.stopping else 'handshake'))

    def _finish(self):
        if self._ending == 'reset':
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            except OSError:
                pass
        else:
            try:
                self._flush_blocking(1.0)
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for s in (self.sock, self._wake_r, self._wake_w):
            try:
                s.close()
            except OSError:
                pass

    def _flush_blocking(self, limit):
        end = time.monotonic() + limit
        while self._out and time.monotonic() < end:
            _, w, _ = select.select([], [self.sock], [], 0.05)
            if w:
                self._send_some()

    def _stopping(self):
        return self.server.stopping or self._ending is not None

    # ----- handshake
    def _handshake(self):
        knobs = self.server.knobs_snapshot()
        banner = hs.banner_text(knobs['banner'], knobs['banner_revision'])
        self.legacy = hs.is_legacy_banner(knobs['banner'])
        self.version = hs.server_version(banner)
        delay = float(knobs['banner_delay_ms'] or 0)
        if delay < 0 or not self._pause(delay / 1000.0):
            # Never send the banner: the client's line read must give up by itself.
            while not self._stopping():
                self._pause(0.1)
            return False
        self.sock.sendall(banner.encode('latin-1'))
        line, rest = self._read_line()
        if line is None:
            self.server.log_event({'kind': 'handshake', 'session': self.id, 'banner': banner,
                                   'accepted': False, 'error': rest})
            return False
        result = hs.check_client_reply(line, self.legacy, hs.parse_version(knobs['min_client_version']))
        entry = {'kind': 'handshake', 'session': self.id, 'banner': banner, 'line': line}
        entry.update(result.as_log())
        self.server.log_event(entry)
        self.sock.setblocking(False)
        if not result.accepted:
            if knobs['refusal'] == 'status':
                self._queue([_status(0, STATUS_GENERAL, result.error)])
            self._ending = 'close'
            self._end_reason = 'refused'
            return False
        self.extended = result.extended
        self.level = result.level
        answer = knobs['hello']
        delay = float(knobs['hello_delay_ms'] or 0)
        if answer == 'hello':
            self._queue([hs.hello_block(self.version)], delay)
        elif answer == 'status':
            self._queue([_status(0, int(knobs['hello_status']), knobs['hello_text'])], delay)
        elif answer == 'other':
            self._queue([encode_block(NODE_LIST, 0)], delay)
        elif answer == 'close':
            self._ending = 'close'
            return False
        elif answer == 'flood':
            self._floods.append(hostile.announced_block(hs.HELLO_TYPE, 0, int(knobs['hello_flood_bytes'])))
        # "none": say nothing and keep the connection open.
        if rest:
            for msg in self.parser.feed(rest):
                self._handle(msg)
        return True

    def _pause(self, seconds):
        """Wait without reading the client; False when the server stops meanwhile."""
        end = time.monotonic() + seconds
        while not self._stopping():
            left = end - time.monotonic()
            if left <= 0:
                return True
            r, _, _ = select.select([self._wake_r], [], [], min(left, 0.1))
            if r:
                self._drain_wake()
                self._run_calls()
        return False

    def _read_line(self):
        data = bytearray()
        while not self._stopping() and len(data) <= MAX_LINE:
            r, _, _ = select.select([self.sock, self._wake_r], [], [], 0.1)
            if self._wake_r in r:
                self._drain_wake()
                self._run_calls()
            if self.sock in r:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return None, 'client closed before its reply line'
                data += chunk
                if b'\n' in data:
                    line, rest = bytes(data).split(b'\n', 1)
                    return line.decode('latin-1'), rest
        if len(data) > MAX_LINE:
            return None, 'client reply line longer than %d bytes' % MAX_LINE
        return None, 'server stopped before the client replied'

    # ----- main loop
    def _serve(self):
        while True:
            self._run_calls()
            self._emit_streams()
            self._release_scheduled()
            self._feed_floods()
            if self._ending or self.server.stopping:
                return
            now = time.monotonic()
            stalled = self._stall_until is not None and now < self._stall_until
            if self._stall_until is not None and not stalled:
                self._stall_until = None
            timeout = 0.0 if self._owing(self._last_clock) else 0.05
            if self._scheduled:
                timeout = min(timeout, max(0.0, self._scheduled[0][0] - now))
            if stalled:
                timeout = min(timeout, max(0.0, self._stall_until - now))
            rlist = [self._wake_r] + ([] if stalled else [self.sock])
            wlist = [self.sock] if self._out and not stalled else []
            if wlist and self._next_send > now:
                wlist = []
                timeout = min(timeout, self._next_send - now)
            r, w, _ = select.select(rlist, wlist, [], timeout)
            if self._wake_r in r:
                self._drain_wake()
            if self.sock in r:
                try:
                    data = self.sock.recv(65536)
                except (BlockingIOError, InterruptedError):
                    data = None
                except ConnectionError:
                    data = b''
                if data == b'':
                    self._ending = 'peer'
                    return
                if data:
                    self._recv_count += 1
                    for msg in self.parser.feed(data):
                        self._handle(msg)
                        if self._ending:
                            break
                    for text in self.parser.errors:
                        self.server.log_event({'kind': 'protocol_error', 'session': self.id, 'text': text})
                    self.parser.errors.clear()
            if self._out and not stalled and (self.sock in w or self.sock in r):
                # Replies go out at once; the non-blocking send takes what the socket can hold.
                self._send_some()

    def _feed_floods(self):
        while self._floods and len(self._out) < FLOOD_BACKLOG:
            piece = next(self._floods[0], None)
            if piece is None:
                self._floods.pop(0)
            else:
                self._out.append(piece)

    def _drain_wake(self):
        try:
            while self._wake_r.recv(4096):
                pass
        except (BlockingIOError, InterruptedError):
            pass

    def _run_calls(self):
        with self._lock:
            calls, self._calls = self._calls, []
        for fn in calls:
            fn()

    def _send_some(self):
        knobs = self.server.knobs_snapshot()
        chunk = int(knobs['send_chunk_bytes'])
        rate = float(knobs['link_bytes_per_s'])
        now = time.monotonic()
        if (chunk > 0 or rate > 0) and now < self._next_send:
            return
        limit = chunk if chunk > 0 else None
        if rate > 0:
            allowed = self._link.allowance(now, rate)
            if allowed == 0:
                self._next_send = self._link.next_byte(now, rate)
                return
            limit = allowed if limit is None else min(limit, allowed)
        try:
            sent = self._out.send(self.sock, limit)
            if rate > 0:
                self._link.spent(sent)
                self._next_send = self._link.next_byte(now, rate)
            if chunk > 0:
                # A pause between pieces makes the client receive them separately.
                self._next_send = max(self._next_send, now + float(knobs['send_chunk_pause_ms']) / 1000.0)
        except (BlockingIOError, InterruptedError):
            pass
        except ConnectionError:
            self._out.clear()
            self._ending = 'peer'

    def _queue(self, blocks, delay_ms=0):
        for block in blocks:
            if delay_ms:
                self._order += 1
                heapq.heappush(self._scheduled, (time.monotonic() + delay_ms / 1000.0, self._order, block))
            else:
                self._out.append(block)

    def _release_scheduled(self):
        now = time.monotonic()
        while self._scheduled and self._scheduled[0][0] <= now:
            self._out.append(heapq.heappop(self._scheduled)[2])

    # ----- streaming
    def _emit_streams(self):
        """One piece of what the streams owe: a long stretch of the clock (a late step, a big advance)
        is generated piece by piece, with sends between the pieces, never all at once."""
        now = self.clock.now()
        if now == self._last_clock and not self._owing(now):
            return
        since, self._last_clock = self._last_clock, now
        if not self.streams:
            return
        knobs = self.server.knobs_snapshot()
        max_samples = int(knobs['max_samples_per_message'])
        for _, parts in due_payloads(self.server.model, self.streams, now, self.clock.clockbase, max_samples,
                                     since=since, piece=piece_samples(max_samples)):
            self._stream_message(block_parts(NODE_DATA, 0, parts))
            if self._ending:
                return

    def _owed(self):
        now = self.clock.now()
        return sum(owed_samples(state, now) for state in list(self.streams.values()))

    def _owing(self, now):
        return any(owed_samples(state, now) for state in self.streams.values())

    def _stream_message(self, parts):
        """Queue one stream message, given as the parts of its block (block_parts)."""
        rule = self.server.faults.for_stream(self.id, self.stream_sent)
        self.stream_sent += 1
        if rule is None:
            self._out.extend(parts)
            return
        block = b''.join(parts)
        self.server.log_event({'kind': 'fault', 'session': self.id, 'rule': rule.as_dict(),
                               'streamMessage': self.stream_sent})
        action = rule.action
        if action == 'drop':
            return
        if action in ('close', 'reset'):
            self._ending = action
        elif action == 'stall':
            self._out.append(block)
            self._stall(rule.params.get('ms'))
        elif action == 'malformed':
            self._out.append(malformed_block(rule.params.get('kind', 'short_payload'), 0, normal=block,
                                             keep=int(rule.params.get('keep', 2))))
        elif action == 'error':
            self._out.append(_status(int(rule.params.get('ref', 1)), int(rule.params.get('status', STATUS_GENERAL)),
                                     rule.params.get('text')))
            self._out.append(block)
        elif action in ('raw', 'random'):
            # Bytes that are no block, or a header that lies, between two messages of the stream.
            self._out.append(cut_in_bytes(action, rule.params))
            self._out.append(block)

    def _stall(self, ms):
        self._stall_until = time.monotonic() + (float(ms) / 1000.0 if ms is not None else 1e9)

    # ----- requests
    def _handle(self, msg):
        entry = decode_request(msg)
        entry['kind'] = 'request'
        entry['session'] = self.id
        entry['recv'] = self._recv_count
        queued = self.in_transaction and msg.type in WRITE_TYPES
        if queued:
            entry['transaction'] = True
        self.server.log_event(entry)
        rule = self.server.faults.for_request(self.id, msg.type, entry.get('path'), entry)
        delay = 0
        if rule is not None:
            self.server.log_event({'kind': 'fault', 'session': self.id, 'rule': rule.as_dict(), 'ref': msg.ref})
            action = rule.action
            p = rule.params
            if action == 'drop':
                return
            if action == 'error':
                self._queue([_status(msg.ref, int(p.get('status', STATUS_GENERAL)), p.get('text'))])
                return
            if action == 'wrong_type':
                self._queue([encode_block(int(p.get('reply_type', NODE_LIST)), msg.ref)])
                return
            if action in ('close', 'reset'):
                self._ending = action
                return
            if action == 'stall':
                self._stall(p.get('ms'))
                return
            if action == 'delay':
                delay = float(p.get('ms', 100))
            if action == 'unapplied' and msg.type in SET_INT_TYPES + SET_DOUBLE_TYPES + SET_COMPLEX_TYPES:
                self._queue(self._unapplied_write(msg, entry))
                return
            if action == 'deep_json' and msg.type == 35:
                text = hostile.deep_json(int(p.get('depth', 100000)))
                self._queue([encode_block(JSON_TEXT, msg.ref, text.encode('utf-8') + b'\x00')])
                return
            if action == 'node_error':
                self._node_errors = {normalize(x): int(p.get('status', STATUS_NOT_FOUND)) for x in p.get('nodes', [])}
            if action in ('vector_cut', 'vector_error_word'):
                self._vector_cut = dict(p, action=action)
        if 'error' in entry:
            self._queue([_status(msg.ref, STATUS_GENERAL, 'Malformed request: ' + entry['error'])], delay)
            return
        if queued:
            self.transaction_queue.append((msg, entry))
            return
        try:
            blocks = self._dispatch(msg, entry)
        except SimError as exc:
            blocks = [_status(msg.ref, exc.status, exc.text)]
        except Exception:
            # A fault of the simulator itself: the test sees it in the log, the client a command status.
            self.server.log_event({'kind': 'internal_error', 'session': self.id, 'text': traceback.format_exc()})
            blocks = [_status(msg.ref, STATUS_GENERAL, 'Internal error of the simulated server.')]
        finally:
            self._node_errors = {}
            self._vector_cut = None
        if rule is not None and rule.action == 'delay' and rule.params.get('each'):
            # Each reply block late on its own: the first `ms` after the request, every further one `ms`
            # after the one before.
            for index, block in enumerate(blocks):
                self._queue([block], delay * (index + 1))
            return
        if rule is not None and rule.action == 'trickle':
            # The reply's bytes one at a time, `ms` apart.
            pause = float(rule.params.get('ms', 10))
            data = b''.join(blocks)
            for index in range(len(data)):
                self._queue([data[index:index + 1]], pause * (index + 1))
            return
        if rule is not None and rule.action == 'flood' and 'bare_type' in rule.params:
            # Bare blocks of reference 0, `bytes` of them, then the reply.
            self._floods.append(hostile.bare_flood(int(rule.params['bare_type']), int(rule.params.get('bytes', 1 << 20)),
                                                   blocks))
            return
        if rule is not None and rule.action == 'many_nodes':
            # A read of many nodes answered by a count, then values on distinct paths: instead of the reply.
            self._floods.append(hostile.many_nodes(msg.ref, int(rule.params.get('announce', 1)),
                                                   int(rule.params.get('nodes', 2)),
                                                   normalize(rule.params.get('node_path', '/dev1234/t/many'))))
            return
        if rule is not None and rule.action == 'flood':
            # Node data of a path nobody asked for, `bytes` of records, then the reply; sent as the
            # client's socket takes it.
            self._floods.append(hostile.node_data_flood(normalize(rule.params['flood_path']),
                                                        int(rule.params.get('bytes', 1 << 20)),
                                                        int(rule.params.get('block_bytes', 0x10000)), blocks))
            return
        if rule is not None and rule.action in lies.ACTIONS:
            blocks = lies.lie(rule.action, rule.params, msg.ref, blocks, self._value_blocks_of)
        if rule is not None and rule.action == 'malformed':
            kind = rule.params.get('kind', 'short_payload')
            blocks = [malformed_block(kind, msg.ref, path=entry.get('path') or '/dev1234/demods/0/sample',
                                      normal=blocks[0] if blocks else None, keep=int(rule.params.get('keep', 2)))]
        self._queue(blocks, delay)

    def _dispatch(self, msg, entry):
        t = msg.type
        ref = msg.ref
        path = entry.get('path', '')
        if t in (2, 35):
            subscribed = lambda p: p in self.subscribed or p in self.streams
            if t == 2:
                names = self.tree.list_paths(path, entry['flags'], subscribed)
                text = self.server.knobs_snapshot()['list_separator'].join(names)
                return [encode_block(NODE_LIST, ref, text.encode('latin-1') + b'\x00')]
            text = self.tree.list_json(path, entry['flags'], subscribed)
            return [encode_block(JSON_TEXT, ref, text.encode('utf-8') + b'\x00')]
        if t in (4, 5):
            for node in self.tree.match(path):
                self.server.model.before_read(node)
            values = [self._value_blocks(node, ref if t == 4 else 0) for node in self.tree.match(path)]
            values = [v for v in values if v]
            return [encode_block(GET_ACCEPTED, ref, U32.pack(len(values)))] + [b for v in values for b in v]
        if t == 30:
            nodes = self.tree.match(path)
            values = [b for node in nodes for b in self._value_blocks(node, 0)]
            return values + [self._async_reply(msg, entry, STATUS_NOT_FOUND if not nodes else 0)]
        if t in SET_INT_TYPES + SET_DOUBLE_TYPES + SET_COMPLEX_TYPES:
            return self._set_numeric(msg, entry)
        if t in SET_BYTES_TYPES:
            return self._set_bytes(msg, entry)
        if t in (11, 28):
            found = self._subscribe(path)
            if t == 28:
                return [self._async_reply(msg, entry, 0 if found else STATUS_NOT_FOUND)]
            if not found:
                return [_status(ref, STATUS_NOT_FOUND, 'Path not found: ' + path)]
            return [encode_block(SUBSCRIBED, ref)]
        if t in (13, 29):
            found = bool(self.tree.match(path))
            self._unsubscribe(path)
            if t == 29:
                return [self._async_reply(msg, entry, 0 if found else STATUS_NOT_FOUND)]
            return [encode_block(UNSUBSCRIBED, ref)]
        if t == 17:
            return [encode_block(DEVICES_UPDATED, ref)]
        if t == 22:
            self.server.connect_device(entry['device'])
            return [encode_block(DEVICE_CONNECTED, ref)]
        if t == 24:
            return [encode_block(DEVICE_DISCONNECTED, ref)]
        if t == 26:
            # Everything queued before this point leaves first: the reply confirms earlier writes.
            return [encode_block(SYNCED, ref)]
        if t == 31:
            return self._vector_chunk(msg, entry)
        if t == 37:
            return self._get_nodes(msg, entry)
        if t == 40:
            # Replies to the cancelled request that are still held back are not sent any more.
            kept = [item for item in self._scheduled if struct.unpack_from('<H', item[2], 8)[0] != entry['cancelRef']]
            if len(kept) != len(self._scheduled):
                self._scheduled = kept
                heapq.heapify(self._scheduled)
            return []
        if t == 50:
            return self._transaction_mark(msg, entry)
        return [_status(ref, STATUS_NOT_SUPPORTED, 'Unknown message type %d.' % t)]

    # ----- values
    def _async_reply(self, msg, entry, result):
        """The asynchronous reply to a tagged request: node data of value type 50 with reference 0 on the
        request's path, one record of time stamp, sample time stamp, command, result code and tag."""
        now = self.clock.now()
        record = struct.pack('<QQHHI', now, now, ASYNC_REPLY_COMMANDS[msg.type], result & 0xFFFF,
                             entry['tag'] & 0xFFFFFFFF)
        return encode_block(NODE_DATA, 0, node_data_payload(VT_ASYNC_REPLY, 1, entry.get('path', ''), record))

    def _timed(self):
        knob = self.server.knobs_snapshot()['timed_values']
        return (not self.legacy) if knob is None else bool(knob)

    def _value_blocks(self, node, ref, untimed=False):
        ts = self.clock.now()
        timed = self._timed() and not untimed
        kind = node.kind
        value = node.value
        if node.read_int is not None:
            kind, value = 'int', node.read_int
        if kind == 'vector':
            return [encode_block(NODE_DATA, ref, p) for p in self._vector_frames(node, ts)]
        if kind == 'int':
            vt, raw = (VT_INT_TS, struct.pack('<Qq', ts, value)) if timed else (VT_INT, struct.pack('<q', value))
        elif kind == 'double':
            vt, raw = (VT_DOUBLE_TS, struct.pack('<Qd', ts, node.value)) if timed else (VT_DOUBLE, struct.pack('<d', node.value))
        elif kind == 'complex':
            vt, raw = VT_COMPLEX_TS, struct.pack('<Qdd', ts, node.value.real, node.value.imag)
        elif kind in ('string', 'bytes'):
            head = struct.pack('<QI', ts, len(node.value)) if timed else struct.pack('<I', len(node.value))
            vt, raw = (VT_BYTES_TS if timed else VT_BYTES), head + node.value
        elif node.stream in STREAM_KINDS:
            vt, raw = single_record_payload(self.server.model, node, ts, self.clock.clockbase)
        else:
            return []       # shots are sent only on request, there is no current value
        return [encode_block(NODE_DATA, ref, node_data_payload(vt, 1, node.path, raw))]

    def _value_blocks_of(self, path, ref):
        """The node-data blocks of the value of the nodes at `path`, under reference `ref`."""
        return [b for node in self.tree.match(path) for b in self._value_blocks(node, ref)]

    def _vector_frames(self, node, ts):
        """Vector value as frames: time stamp, frame length, eight header words, data. Under the request
        fault `vector_cut` only the first `keep` frames go (default: all but the last), and `total`, when
        given, takes the place of the total byte count; under `vector_error_word` the frames numbered in
        `frames` (default: the last) carry 1 in their error word (header word 4)."""
        data = node.value.tobytes()
        per_frame = max(4, int(self.server.knobs_snapshot()['vector_frame_bytes']) // 4 * 4)
        pieces = [data[i:i + per_frame] for i in range(0, len(data), per_frame)] or [b'']
        cut = getattr(self, '_vector_cut', None)
        total = len(data) if cut is None or cut.get('total') is None else int(cut['total']) & 0xFFFFFFFF
        cutting = cut is not None and cut['action'] == 'vector_cut'
        keep = int(cut.get('keep', len(pieces) - 1)) if cutting else len(pieces)
        faulty = set(cut.get('frames', [len(pieces) - 1])) if cut is not None and not cutting else set()
        out = []
        for index, piece in enumerate(pieces[:keep]):
            header = struct.pack('<8I', len(pieces), index, node.element_type, total, 1 if index in faulty else 0,
                                 index * per_frame // 4, 0, 0)
            frame = struct.pack('<QH', ts, 32 + len(piece)) + header + piece
            out.append(node_data_payload(VT_VECTOR, 1, node.path, frame))
        return out

    def _ack_block(self, node, ref):
        if node.kind == 'int':
            vt, raw = VT_INT, struct.pack('<q', node.value)
        elif node.kind == 'double':
            vt, raw = VT_DOUBLE, struct.pack('<d', node.value)
        else:
            vt, raw = VT_COMPLEX_TS, struct.pack('<Qdd', self.clock.now(), node.value.real, node.value.imag)
        return encode_block(NODE_DATA, ref, node_data_payload(vt, 1, node.path, raw))

    def _set_numeric(self, msg, entry):
        value = entry['value']
        is_complex = msg.type in SET_COMPLEX_TYPES
        if is_complex:
            value = complex(value[0], value[1])
        node = self.tree.set_numeric(entry['path'], value, self.clock.now(), complex_request=is_complex)
        if node is None:
            return [encode_block(SET_ACCEPTED, msg.ref, U32.pack(0))]
        return [encode_block(SET_ACCEPTED, msg.ref, U32.pack(1)), self._ack_block(node, msg.ref)]

    def _unapplied_write(self, msg, entry):
        """The reply of a numeric write that was accepted, acknowledging the written value, while the node
        keeps the value it held."""
        node = self.tree.node(entry['path'])
        if node is None or node.kind not in ('int', 'double', 'complex'):
            return self._set_numeric(msg, entry)
        value = entry['value']
        shown = copy.copy(node)
        shown.value = node.coerce(complex(value[0], value[1]) if msg.type in SET_COMPLEX_TYPES else value)
        return [encode_block(SET_ACCEPTED, msg.ref, U32.pack(1)), self._ack_block(shown, msg.ref)]

    def _set_bytes(self, msg, entry):
        data = bytes.fromhex(entry['hex'])
        try:
            node = self.tree.set_bytes(entry['path'], data, self.clock.now())
        except SimError as exc:
            if exc.status == 3:
                return [encode_block(SET_ACCEPTED, msg.ref, U32.pack(3))]
            raise
        if node is None:
            return [encode_block(SET_ACCEPTED, msg.ref, U32.pack(0))]
        ack = node_data_payload(VT_INT, 1, node.path, struct.pack('<q', len(data)))
        return [encode_block(SET_ACCEPTED, msg.ref, U32.pack(1)), encode_block(NODE_DATA, msg.ref, ack)]

    def _subscribe(self, path):
        nodes = self.tree.match(path)
        for node in nodes:
            if node.kind == 'stream' and node.stream in STREAM_KINDS:
                if node.path not in self.streams:
                    dt = stream_dt(self.tree, node, self.clock.clockbase, self.server.knobs_snapshot())
                    self.streams[node.path] = StreamState(node, self.clock.now(), dt)
            else:
                self.subscribed.add(node.path)
        return bool(nodes)

    def _unsubscribe(self, path):
        for node in self.tree.match(path):
            self.streams.pop(node.path, None)
            self.subscribed.discard(node.path)

    def _vector_chunk(self, msg, entry):
        ref, path = msg.ref, normalize(entry['path'])
        node = self.tree.node(path)
        if node is None:
            return [_status(ref, STATUS_NOT_FOUND, 'Path not found: ' + path)]
        dtype = ELEMENT_DTYPES.get(entry['elementType'])
        if dtype is None:
            return [_status(ref, STATUS_VECTOR_TYPE)]
        data = bytes.fromhex(entry['hex'])
        total, offset, count = entry['total'], entry['offset'], entry['count']
        if len(data) != count * dtype.itemsize:
            return [_status(ref, STATUS_VECTOR_LENGTH)]
        if offset + count > total:
            return [_status(ref, STATUS_VECTOR_RANGE)]
        key = (ref, path)
        upload = self.vectors.get(key)
        if upload is None or upload['total'] != total or upload['type'] != entry['elementType']:
            upload = {'total': total, 'type': entry['elementType'], 'buf': bytearray(total * dtype.itemsize),
                      'seen': set()}
            self.vectors[key] = upload
        upload['buf'][offset * dtype.itemsize:(offset + count) * dtype.itemsize] = data
        upload['seen'].update(range(offset, offset + count))
        if len(upload['seen']) >= total:
            del self.vectors[key]
            array = np.frombuffer(bytes(upload['buf']), dtype=dtype).copy()
            self.tree.set_vector(path, array, entry['elementType'], self.clock.now())
        return [encode_block(VECTOR_ACCEPTED, ref)]

    def _get_nodes(self, msg, entry):
        ref = msg.ref
        # The path may be a comma-separated list: the nodes of each item in list order, each node once.
        nodes, seen = [], set()
        for item in entry['path'].split(','):
            for n in self.tree.match(item):
                if n.path not in seen and self.tree.selects(n, entry['flags'],
                                                            lambda p: p in self.subscribed or p in self.streams):
                    seen.add(n.path)
                    nodes.append(n)
        # Each node counted is sent, as its value or its error: a node without a current value (a scope
        # wave, whose shots come only on request) is no node of the reply, as in a get.
        answers = []
        for node in nodes:
            code = self._node_errors.get(node.path)
            if code is not None:
                # The per-node error of this request: a 16-bit code and the path, not a command status.
                answers.append([encode_block(COMMAND_STATUS, ref, struct.pack('<H', code) + short_string(node.path))])
            else:
                answers.append(self._value_blocks(node, ref))
        answers = [blocks for blocks in answers if blocks]
        out = [encode_block(NODE_COUNT, ref, U32.pack(len(answers)))] + [b for blocks in answers for b in blocks]
        out.append(encode_block(GET_NODES_DONE, ref))
        return out

    def _transaction_mark(self, msg, entry):
        if entry.get('mark') == 'begin':
            self.in_transaction = True
            self.transaction_queue = []
            return []
        if entry.get('mark') != 'end':
            return [_status(msg.ref, STATUS_INVALID_ARGUMENT, 'Unknown transaction mark.')]
        self.in_transaction = False
        queued, self.transaction_queue = self.transaction_queue, []
        out = []
        for qmsg, qentry in queued:
            try:
                blocks = self._dispatch(qmsg, qentry)
            except SimError as exc:
                blocks = [_status(qmsg.ref, exc.status, exc.text)]
            # Writes inside a transaction are not acknowledged one by one; only refusals are reported.
            out += [b for b in blocks if struct.unpack_from('<H', b)[0] == COMMAND_STATUS]
        out.append(encode_block(TRANSACTION_APPLIED, msg.ref))
        return out

    def push_stream(self, path, payloads, force=False):
        """Send node data of an on-request stream (scope shots) if this client subscribed to it."""
        if not force and path not in self.subscribed:
            return False

        def run():
            for payload in payloads:
                self._stream_message(block_parts(NODE_DATA, 0, [payload]))
                if self._ending:
                    return
        self.call_and_wait(run)
        return True

    # ----- injected actions (control channel)
    def inject(self, action, params):
        def run():
            if action in ('close', 'reset'):
                self._ending = action
            elif action == 'stall':
                self._stall(params.get('ms'))
            elif action == 'resume':
                self._stall_until = None
            elif action == 'release':
                # The replies a delay fault holds back leave now, in the order they were due.
                while self._scheduled:
                    self._out.append(heapq.heappop(self._scheduled)[2])
            elif action == 'error':
                self._queue([_status(int(params.get('ref', 1)), int(params.get('status', STATUS_GENERAL)),
                                     params.get('text'))])
            elif action == 'malformed':
                self._queue([malformed_block(params.get('kind', 'illegal_path_length'), int(params.get('ref', 0)))])
            elif action in ('raw', 'random'):
                self._queue([cut_in_bytes(action, params)])
            elif action == 'vector_error':
                # A vector frame reporting a transfer error: length 0, or length 4 with a device status.
                status = params.get('status')
                frame = struct.pack('<QH', self.clock.now(), 0) if status is None else \
                    struct.pack('<QHHH', self.clock.now(), 4, int(status), 0)
                self._queue([encode_block(NODE_DATA, int(params.get('ref', 0)),
                                          node_data_payload(VT_VECTOR, 1, normalize(params['path']), frame))])
            elif action == 'announced_block':
                self._floods.append(hostile.announced_block(int(params.get('type', 15)), int(params.get('ref', 0)),
                                                            int(params['length']), params.get('send')))
            elif action == 'vector_frames':
                self._floods.append(hostile.vector_frames(
                    normalize(params['path']), int(params.get('paths', 1)), int(params.get('frames', 1)),
                    int(params.get('frame_bytes', 65500)), int(params.get('total', 0xFFFFFFFF)),
                    int(params.get('frame_count', 0xFFFFFFFF))))
            elif action == 'unsolicited':
                self._floods.append(hostile.unsolicited_replies(int(params.get('count', 1000)),
                                                                int(params.get('type', 27)),
                                                                int(params.get('first_ref', hostile.UNKNOWN_REF_FIRST))))
            elif action == 'node_data':
                node = self.tree.node(params['path'])
                if node is not None:
                    self._queue(self._value_blocks(node, int(params.get('ref', 0))))
            else:
                self.server.log_event({'kind': 'internal_error', 'session': self.id,
                                       'text': 'unknown inject action %r' % action})
        return self.call_and_wait(run)

