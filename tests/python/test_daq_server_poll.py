"""qvDAQServer streaming: subscriptions, poll limits and results, sample loss, pollEvent, and the
interpreter lock released while a poll waits."""
import math
import socket
import struct
import threading
import time

import numpy as np
import pytest

from daq_support import DEVICE

SAMPLE = "/%s/demods/0/sample" % DEVICE
DT = 60000  # 60 MHz clock, 1 kSa/s demodulator rate
# A demodulator sample on the wire (64 bytes, little-endian).
DEMOD_RECORD = np.dtype([("timestamp", "<u8"), ("x", "<f8"), ("y", "<f8"), ("frequency", "<f8"), ("phase", "<f8"),
                         ("dio", "<u4"), ("trigger", "<u4"), ("auxin0", "<f8"), ("auxin1", "<f8")])


class PlainStreamReader:
    """A second client over a plain socket: handshake, subscribe, and the demodulator records as sent."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""
        while b"\n" not in self.buf:
            self.buf += self.sock.recv(4096)
        self.buf = b""
        self.sock.sendall(b"proto bin v4 r369256401\n")
        assert self.block()[0] == 1  # hello

    def block(self):
        while len(self.buf) < 12 or len(self.buf) < struct.unpack_from("<I", self.buf, 4)[0]:
            chunk = self.sock.recv(1 << 20)
            assert chunk, "closed by the server"
            self.buf += chunk
        msg_type, _, length, ref, _ = struct.unpack_from("<HHIHH", self.buf)
        body, self.buf = self.buf[12:length], self.buf[length:]
        return msg_type, ref, body

    def subscribe(self, path):
        self.sock.sendall(struct.pack("<HHIHH", 11, 0, 14 + len(path), 1, 0) + struct.pack("<H", len(path)) +
                          path.encode())
        assert self.block()[:2] == (12, 1)

    def records(self, count):
        out = []
        while sum(len(r) for r in out) < count:
            msg_type, ref, body = self.block()
            value_type, n, path_length = struct.unpack_from("<HIH", body)
            assert (msg_type, value_type) == (15, 3)
            out.append(np.frombuffer(body[8 + path_length:], DEMOD_RECORD, count=n))
        return np.concatenate(out)

    def close(self):
        self.sock.close()


def test_poll_returns_numpy_arrays_with_the_values_the_server_sent(daq, sim):
    reader = PlainStreamReader(sim.port)
    reader.subscribe(SAMPLE)
    daq.subscribe(SAMPLE)
    sim.control(cmd="advance", ticks=250 * DT)
    sent = reader.records(250)
    reader.close()
    result = daq.poll(0.3, 100, flat=True)
    assert list(result) == [SAMPLE]
    record = result[SAMPLE]
    fields = ["timestamp", "x", "y", "frequency", "phase", "dio", "trigger", "auxin0", "auxin1"]
    assert [k for k in record if k in fields] == fields
    for field in fields:
        array = record[field]
        assert isinstance(array, np.ndarray) and array.shape == (250,)
        assert array.dtype == sent[field].dtype.newbyteorder("=")
        assert np.array_equal(array, sent[field]), field
    assert record["timestamp"].tolist() == [DT * k for k in range(1, 251)]
    assert record["time"]["dataloss"] is False


def test_poll_gives_nested_dicts_by_default(daq, sim):
    daq.subscribe(SAMPLE)
    sim.control(cmd="advance", ticks=10 * DT)
    result = daq.poll(0.2, 100)
    assert list(result) == [DEVICE]
    assert result[DEVICE]["demods"]["0"]["sample"]["timestamp"].tolist() == [DT * k for k in range(1, 11)]


def test_poll_by_keyword_arguments(daq, sim):
    daq.subscribe(SAMPLE)
    sim.control(cmd="advance", ticks=3 * DT)
    assert list(daq.poll(recording_time_s=0.2, timeout_ms=100, flat=True)) == [SAMPLE]


def test_poll_with_nothing_subscribed_returns_an_empty_dict(daq):
    assert daq.poll(0.05, 10, flat=True) == {}


@pytest.mark.parametrize("stream_drop, flags", [(1, 0x0C)])
def test_sample_loss_raises_eof_error_when_asked_to(sim, daq, stream_drop, flags):
    sim.control(cmd="knob", name="max_samples_per_message", value=10)
    daq.subscribe(SAMPLE)
    sim.control(cmd="fault", on="stream", after=stream_drop, action="drop")
    sim.control(cmd="advance", ticks=40 * DT)
    with pytest.raises(EOFError) as e:
        daq.poll(0.3, 100, flags, True)
    assert str(e.value) == "Sample loss in '%s' detected." % SAMPLE


def test_sample_loss_only_detected_is_reported_in_the_record(sim, daq):
    sim.control(cmd="knob", name="max_samples_per_message", value=10)
    daq.subscribe(SAMPLE)
    sim.control(cmd="fault", on="stream", after=1, action="drop")
    sim.control(cmd="advance", ticks=40 * DT)
    record = daq.poll(0.3, 100, 0x08, True)[SAMPLE]
    assert len(record["timestamp"]) == 30 and record["time"]["dataloss"] is True


# (recording time, timeout) that break a limit, and the error; a limit that holds reaches the session,
# which on a disconnected session reports the connection instead.
POLL_LIMITS = [
    (36000.5, 0, "Illegal duration"),
    (float("nan"), 0, "Illegal duration"),
    (float("inf"), 0, "Illegal duration"),
    (-1, 0, "Illegal duration"),
    (-1, 100001, "Illegal duration"),  # the duration is checked first
    (0.1, 100001, "Illegal timeout value"),
    (36000, 100000, "Connection invalid"),
]


@pytest.mark.parametrize("duration, timeout, message", POLL_LIMITS)
def test_poll_limits(daq, duration, timeout, message):
    daq.disconnect()
    with pytest.raises(RuntimeError) as e:
        daq.poll(duration, timeout)
    assert (str(e.value) == message) if message.startswith("Illegal") else (message in str(e.value))


def test_zero_recording_time_is_refused_by_the_session(daq):
    with pytest.raises(RuntimeError, match="Recording time must be positive."):
        daq.poll(0, 10)


@pytest.mark.parametrize("args", [(0.1, -1), (0.1, 10, -1), (0.1, 10.5), ("1", 10)])
def test_poll_arguments_the_binding_refuses(daq, args):
    with pytest.raises(TypeError):
        daq.poll(*args)


def test_another_thread_runs_during_a_one_second_poll(daq, sim):
    daq.subscribe(SAMPLE)
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    worker = threading.Thread(target=count)
    worker.start()
    time.sleep(0.05)
    start = time.monotonic()
    daq.poll(1.0, 100, flat=True)
    end = time.monotonic()
    stop.set()
    worker.join()
    assert end - start >= 1.0
    during = [t for t in ticks if start + 0.1 < t < end - 0.1]
    # Hundreds when the lock is released; none while a poll held it.
    assert len(during) >= 50


def test_poll_event(daq, sim):
    rate = "/%s/demods/0/rate" % DEVICE
    sim.control(cmd="set", path=rate, value=1500.0)
    assert daq.pollEvent(10) == {}
    daq.getAsEvent(rate)
    event = daq.pollEvent(1000)
    assert list(event) == [rate] and event[rate]["value"].tolist() == [1500.0]
    assert [r["name"] for r in sim.sent()][0] == "getAsPollData"


class TestSubscribe:
    @pytest.mark.parametrize("paths, subscribed", [
        (SAMPLE, [SAMPLE]),
        (SAMPLE.encode(), [SAMPLE]),
        ([SAMPLE, "/%s/auxins/0/sample" % DEVICE], [SAMPLE, "/%s/auxins/0/sample" % DEVICE]),
        (("/%s/demods/1/sample" % DEVICE, SAMPLE), ["/%s/demods/1/sample" % DEVICE, SAMPLE]),
        ("/%s/demods/*/sample" % DEVICE, ["/%s/demods/*/sample" % DEVICE]),
    ])
    def test_one_path_or_a_sequence(self, daq, sim, paths, subscribed):
        daq.subscribe(paths)
        assert [r["path"] for r in sim.sent(name="subscribe")] == subscribed
        daq.unsubscribe(paths)
        assert [r["path"] for r in sim.sent(name="unsubscribe")] == subscribed

    def test_non_text_item_raises_after_the_items_before_it(self, daq, sim):
        with pytest.raises(RuntimeError, match="^Illegal type$"):
            daq.subscribe([SAMPLE, 5, "/%s/auxins/0/sample" % DEVICE])
        assert [r["path"] for r in sim.sent(name="subscribe")] == [SAMPLE]

    def test_object_without_length(self, daq, sim):
        with pytest.raises(TypeError, match="has no len"):
            daq.subscribe(5)
        assert sim.sent() == []

    def test_unknown_node(self, daq):
        with pytest.raises(RuntimeError):
            daq.subscribe("/%s/nothing/here" % DEVICE)


def test_sync_flush_and_echo(daq, sim):
    daq.sync()
    daq.flush()
    daq.echoDevice(DEVICE)
    assert [r["name"] for r in sim.sent()] == ["sync", "sync", "sync"]


def test_poll_converts_every_sample_of_a_long_stream(daq, sim):
    sim.control(cmd="set", path="/%s/demods/0/rate" % DEVICE, value=1e6)
    daq.subscribe(SAMPLE)
    sim.control(cmd="advance", ticks=600000)  # 10 ms at 1 MSa/s
    record = daq.poll(0.3, 100, flat=True)[SAMPLE]
    assert len(record["timestamp"]) == 10000
    assert np.all(np.diff(record["timestamp"].astype(np.int64)) == 60)
    assert math.isclose(record["frequency"][-1], 1e5)
