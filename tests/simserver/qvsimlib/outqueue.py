"""Bytes waiting for a client's socket: a queue of blocks sent with one gather write, never joined."""
import collections

# Buffers handed to one gather write (the system takes at most 1024).
MAX_BUFFERS = 512


class OutQueue:
    """Blocks queued for one socket in order. Appending keeps a reference to the block instead of copying
    it, and a send hands the socket several blocks at once; only the block the socket took part of is
    cut, by a view. Callers must not change a block after queueing it (bytes, or views of arrays that
    nobody writes again)."""

    def __init__(self):
        self._blocks = collections.deque()
        self._size = 0

    def __len__(self):
        return self._size

    def __bool__(self):
        return self._size > 0

    def append(self, block):
        if len(block):
            view = block if isinstance(block, memoryview) else memoryview(block)
            self._blocks.append(view.cast('B') if view.format != 'B' or view.ndim != 1 else view)
            self._size += view.nbytes

    def extend(self, blocks):
        for block in blocks:
            self.append(block)

    def clear(self):
        self._blocks.clear()
        self._size = 0

    def peek(self, limit=None):
        """The queued blocks from the front, at most MAX_BUFFERS of them and `limit` bytes in all."""
        out = []
        left = self._size if limit is None else limit
        for view in self._blocks:
            if left <= 0 or len(out) == MAX_BUFFERS:
                break
            out.append(view if view.nbytes <= left else view[:left])
            left -= view.nbytes
        return out

    def consume(self, count):
        """Drop `count` bytes from the front (the bytes a send took)."""
        count = min(count, self._size)
        self._size -= count
        blocks = self._blocks
        while count:
            first = blocks[0]
            if first.nbytes <= count:
                count -= first.nbytes
                blocks.popleft()
            else:
                blocks[0] = first[count:]
                count = 0

    def send(self, sock, limit=None):
        """One non-blocking gather write of the front of the queue; returns the bytes the socket took.
        Raises what the socket raises (BlockingIOError when it is full)."""
        buffers = self.peek(limit)
        if not buffers:
            return 0
        sent = sock.sendmsg(buffers) if len(buffers) > 1 else sock.send(buffers[0])
        self.consume(sent)
        return sent


class SlowLink:
    """The pace of a slow link: bytes may leave at `rate` a second, at most a burst of BURST seconds' worth at
    once after a pause, so that the client receives them spread over time as such a link delivers them."""

    BURST = 0.02

    def __init__(self):
        self._budget = 0.0
        self._time = None

    def allowance(self, now, rate):
        """Whole bytes that may leave at `now`."""
        if self._time is None:
            self._time = now
        self._budget = min(self._budget + (now - self._time) * rate, max(rate * self.BURST, 1.0))
        self._time = now
        return int(self._budget)

    def spent(self, count):
        self._budget -= count

    def next_byte(self, now, rate):
        """When the next byte may leave."""
        return now + max(0.0, 1.0 - self._budget) / rate
