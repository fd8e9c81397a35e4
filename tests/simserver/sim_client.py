"""A raw-socket client for the simulated server tests, written independently of the server code."""
import socket
import struct

CLIENT_PACKED = 369256401           # 22.2.26577 packed the client's way
LINE_V4 = 'proto bin v4 r%d\n' % CLIENT_PACKED
LINE_BASIC = 'proto bin r%d\n' % CLIENT_PACKED


class RawClient:
    """A deliberately plain client: its own header packing and reading, independent of the server code."""

    # Long enough for a server that is slow to build a large reply on a busy machine; tests that expect
    # silence say how long with nothing_within().
    def __init__(self, port, timeout=10.0):
        self.timeout = timeout
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        self.sock.settimeout(timeout)
        self._buf = b''

    def close(self):
        self.sock.close()

    def read_line(self):
        while b'\n' not in self._buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError('closed before a line')
            self._buf += chunk
        line, self._buf = self._buf.split(b'\n', 1)
        return line.decode('latin-1')

    def send_raw(self, data):
        self.sock.sendall(data)

    def block(self, msg_type, ref, payload=b'', path=None):
        if path is not None:
            payload = struct.pack('<H', len(path)) + path.encode() + payload
        return struct.pack('<HHIHH', msg_type, 0, 12 + len(payload), ref, 0) + payload

    def send(self, msg_type, ref, payload=b'', path=None):
        self.sock.sendall(self.block(msg_type, ref, payload, path))

    def _need(self, n):
        while len(self._buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError('closed by the server')
            self._buf += chunk

    def recv(self):
        """Next block as (type, reference, bytes after the header)."""
        self._need(12)
        msg_type, _, length, ref, _ = struct.unpack_from('<HHIHH', self._buf)
        self._need(length)
        body = self._buf[12:length]
        self._buf = self._buf[length:]
        return msg_type, ref, body

    def recv_raw_header(self):
        self._need(12)
        return struct.unpack_from('<HHIHH', self._buf)

    def expect(self, msg_type, ref=None):
        got_type, got_ref, body = self.recv()
        assert got_type == msg_type, 'expected type %d, got %d (%r)' % (msg_type, got_type, body[:40])
        if ref is not None:
            assert got_ref == ref
        return body

    def nothing_within(self, seconds):
        self.sock.settimeout(seconds)
        try:
            if self._buf:
                return False
            chunk = self.sock.recv(1 << 16)
            self._buf += chunk
            return False
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(self.timeout)


def node_data(body):
    """Split a node-data payload into (value type, count, path, value bytes)."""
    vt, count, plen = struct.unpack_from('<HIH', body)
    return vt, count, body[8:8 + plen].decode(), body[8 + plen:]


def connect(server, line=LINE_V4):
    client = RawClient(server.port)
    banner = client.read_line()
    client.send_raw(line.encode())
    hello = client.expect(1, 0)
    return client, banner, hello
