"""The send queue of a session: every byte leaves once and in order, whatever the socket takes per send."""
import socket

import numpy as np
import pytest

from qvsimlib.outqueue import MAX_BUFFERS, OutQueue


class TakesSome:
    """A socket stand-in that takes at most `room` bytes per send and records what it took."""

    def __init__(self, room):
        self.room = room
        self.taken = bytearray()
        self.calls = []

    def _take(self, buffers):
        self.calls.append(len(buffers))
        left = self.room
        for buf in buffers:
            piece = bytes(buf[:left])
            self.taken += piece
            left -= len(piece)
            if left == 0:
                break
        return self.room - left

    def send(self, data):
        return self._take([data])

    def sendmsg(self, buffers):
        return self._take(buffers)


RECORDS = np.arange(40, dtype='<u8').view([('a', '<u4'), ('b', '<u4')])
BLOCKS = {
    'small blocks': [b'abc', b'', b'defgh', bytes(range(200)), b'z'],
    'views of arrays': [b'head', memoryview(RECORDS).cast('B')[8:200], np.arange(7, dtype='<f8'), b'tail'],
    'more blocks than one send takes': [bytes([i % 251]) * (1 + i % 3) for i in range(3 * MAX_BUFFERS)],
}


@pytest.mark.parametrize('room', [1, 5, 64, 1 << 20])
@pytest.mark.parametrize('limit', [None, 3, 100])
@pytest.mark.parametrize('name', sorted(BLOCKS))
def test_sends_every_byte_once_in_order(name, room, limit):
    blocks = BLOCKS[name]
    expected = b''.join(bytes(memoryview(b).cast('B')) for b in blocks)
    queue = OutQueue()
    queue.extend(blocks)
    assert len(queue) == len(expected)
    sock = TakesSome(room)
    while queue:
        before = len(queue)
        sent = queue.send(sock, limit)
        assert 0 < sent <= min(room, limit or room)
        assert len(queue) == before - sent
    assert bytes(sock.taken) == expected
    assert max(sock.calls) <= MAX_BUFFERS
    assert queue.send(sock) == 0


def test_a_full_socket_keeps_the_queue_and_clear_empties_it():
    left, right = socket.socketpair()
    try:
        left.setblocking(False)
        queue = OutQueue()
        block = bytes(range(256)) * 1024
        for _ in range(16):
            queue.append(block)
        total = len(queue)
        sent = 0
        with pytest.raises(BlockingIOError):
            while True:
                sent += queue.send(left)
        assert len(queue) == total - sent > 0
        received = bytearray()
        right.setblocking(False)
        while queue or len(received) < total:
            try:
                received += right.recv(1 << 20)
            except BlockingIOError:
                pass
            try:
                queue.send(left)
            except BlockingIOError:
                pass
        assert bytes(received) == block * 16
        queue.append(b'more')
        queue.clear()
        assert not queue and len(queue) == 0
    finally:
        left.close()
        right.close()
