"""Streams at a high rate: a reader that pauses and then drains loses nothing and sees the backlog go
back down, and only a single oversized clock jump drops samples."""
import socket
import struct
import time

import numpy as np
import pytest

from sim_client import connect
from qvsim import SimServer

HEADER = struct.Struct('<HHIHH')
RATE = 100000.0
DT = 600            # ticks per sample at 60 MHz and 100 kSa/s
PATHS = ['/dev1234/demods/0/sample', '/dev1234/demods/1/sample']


class StreamReader:
    """Reads node-data blocks off a subscribed socket and keeps only the time stamps, per path."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()
        self.stamps = {}
        self.replies = 0

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.read_some(end - time.monotonic())

    def read_some(self, seconds):
        self.sock.settimeout(max(seconds, 0.001))
        try:
            chunk = self.sock.recv(4 << 20)
        except socket.timeout:
            return
        assert chunk, 'the server closed the connection'
        self.buf += chunk
        view = memoryview(self.buf)
        pos = 0
        while len(self.buf) - pos >= 12:
            msg_type, _, length, _, _ = HEADER.unpack_from(view, pos)
            if len(self.buf) - pos < length:
                break
            self.replies += msg_type == 12
            if msg_type == 15:
                _, count, path_length = struct.unpack_from('<HIH', view, pos + 12)
                path = bytes(view[pos + 20:pos + 20 + path_length]).decode()
                start = pos + 20 + path_length
                self.stamps.setdefault(path, []).append(first_words(view[start:start + count * 64], count))
            pos += length
        view.release()
        del self.buf[:pos]

    def timestamps(self, path):
        return np.concatenate(self.stamps.get(path, [np.empty(0, np.uint64)])).astype(np.int64)


def first_words(records, count):
    """The time stamps (first 8 bytes) of `count` 64-byte records, copied out of the receive buffer."""
    with records:
        return np.frombuffer(records, dtype='<u8').reshape(count, 8)[:, 0].copy()


def subscribed_reader(server, paths, rate):
    client, _, _ = connect(server)
    for ref, path in enumerate(paths, 1):
        server.tree.set_from_control(path.rsplit('/', 1)[0] + '/rate', rate, 0)
        client.send(11, ref, path=path)
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    reader = StreamReader(client.sock)
    reader.buf += client._buf     # whatever the handshake read ahead
    deadline = time.monotonic() + 10
    while reader.replies < len(paths):
        assert time.monotonic() < deadline, 'no reply to the subscriptions'
        reader.read_some(0.1)
    return client, reader


def backlog(server):
    """Bytes queued for the one client, counting the samples still owed at 64 bytes each."""
    state = server.sessions()[0].describe()
    return state['backlogBytes'] + 64 * state['owedSamples']


def test_a_paused_reader_drains_without_a_gap():
    # A running clock: the steps keep coming while the reader pauses, and the server keeps its pace.
    with SimServer(knobs={'stream_interval_ms': 10}) as server:
        client, reader = subscribed_reader(server, PATHS, RATE)
        reader.read_for(0.5)
        owed_during_pause = []
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            time.sleep(0.1)
            owed_during_pause.append(server.sessions()[0].describe()['owedSamples'])
        paused = backlog(server)
        deadline = time.monotonic() + 30
        while backlog(server) > 1 << 20:
            assert time.monotonic() < deadline, 'the backlog did not go down: %d bytes' % backlog(server)
            reader.read_for(0.1)
        reader.read_for(0.2)
        client.close()
    # What the pause left queued is bytes, generated while nobody read, not a debt of the clock:
    # the server went on generating at its pace in pieces.
    assert paused > 64 * RATE
    assert max(owed_during_pause) < 2 * RATE
    for path in PATHS:
        ts = reader.timestamps(path)
        assert len(ts) > 2.5 * RATE
        steps = np.diff(ts)
        assert np.all(steps == DT), '%s: %d gaps' % (path, np.count_nonzero(steps != DT))


@pytest.mark.parametrize('samples, kept', [(300000, 300000), (1200000, 1000000)])
def test_one_clock_jump_arrives_whole_unless_oversized(samples, kept):
    with SimServer(knobs={'stream_interval_ms': 0, 'max_samples_per_message': 5000}) as server:
        client, reader = subscribed_reader(server, PATHS[:1], 1e6)
        now = server.advance(ticks=samples * 60)
        deadline = time.monotonic() + 60
        while len(reader.timestamps(PATHS[0])) < kept:
            assert time.monotonic() < deadline, 'only %d of %d samples came' % (len(reader.timestamps(PATHS[0])), kept)
            reader.read_some(0.5)
        ts = reader.timestamps(PATHS[0])
        assert len(ts) == kept and ts[-1] == now // 60 * 60
        assert np.all(np.diff(ts) == 60)
        assert server.sessions()[0].describe()['owedSamples'] == 0
        client.close()
