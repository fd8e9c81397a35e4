"""qvDAQServer streaming: subscriptions, poll limits and results, sample loss, pollEvent, the
interpreter lock released while a poll waits, and Ctrl-C during a poll."""
import math
import os
import re
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from daq_support import DEVICE, PACKAGE_ROOT, Sim, TickCounter
from sim_client import connect, node_data

SAMPLE = "/%s/demods/0/sample" % DEVICE
DT = 60000  # 60 MHz clock, 1 kSa/s demodulator rate
# A demodulator sample on the wire (64 bytes, little-endian).
DEMOD_RECORD = np.dtype([("timestamp", "<u8"), ("x", "<f8"), ("y", "<f8"), ("frequency", "<f8"), ("phase", "<f8"),
                         ("dio", "<u4"), ("trigger", "<u4"), ("auxin0", "<f8"), ("auxin1", "<f8")])


def plain_stream_reader(sim, path):
    """A second client over a plain socket, subscribed to the path."""
    client, _, _ = connect(sim)
    client.send(11, 1, path=path)
    client.expect(12, 1)
    return client


def records_sent(client, count):
    """The demodulator records of the next node-data messages, as the server sent them."""
    out = []
    while sum(len(r) for r in out) < count:
        value_type, n, _, raw = node_data(client.expect(15, 0))
        assert value_type == 3
        out.append(np.frombuffer(raw, DEMOD_RECORD, count=n))
    return np.concatenate(out)


def test_poll_returns_numpy_arrays_with_the_values_the_server_sent(daq, sim):
    reader = plain_stream_reader(sim, SAMPLE)
    daq.subscribe(SAMPLE)
    sim.control(cmd="advance", ticks=250 * DT)
    sent = records_sent(reader, 250)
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


@pytest.mark.parametrize("stream_drop, flags", [(1, 0x0C), (1, 0x05)])
def test_sample_loss_raises_eof_error_when_asked_to(sim, daq, stream_drop, flags):
    sim.control(cmd="knob", name="max_samples_per_message", value=10)
    daq.subscribe(SAMPLE)
    sim.control(cmd="fault", on="stream", after=stream_drop, action="drop")
    sim.control(cmd="advance", ticks=40 * DT)
    with pytest.raises(EOFError) as e:
        daq.poll(0.3, 100, flags, True)
    assert str(e.value) == "Sample loss in '%s' detected." % SAMPLE


@pytest.mark.parametrize("next_flags", [0, 0x01, 0x08, 0x0C])
def test_sample_loss_raises_once_and_the_samples_come_with_the_next_poll(sim, daq, next_flags):
    # Messages of 10 samples; the second (samples 11 to 20) never comes.
    sim.control(cmd="knob", name="max_samples_per_message", value=10)
    daq.subscribe(SAMPLE)
    sim.control(cmd="fault", on="stream", after=1, action="drop")
    sim.control(cmd="advance", ticks=40 * DT)
    with pytest.raises(EOFError):
        daq.poll(0.3, 100, 0x0C, True)
    # The next poll raises nothing, whatever its flags, and returns every sample received since the last
    # poll that returned, marked as holding a loss; the samples that arrived meanwhile are among them.
    sim.control(cmd="advance", ticks=20 * DT)
    record = daq.poll(0.3, 100, next_flags, True)[SAMPLE]
    assert record["timestamp"].tolist() == [DT * k for k in range(1, 61) if not 11 <= k <= 20]
    assert record["time"]["dataloss"] is True
    # Then polls start afresh, and a new loss raises again.
    sim.control(cmd="advance", ticks=10 * DT)
    record = daq.poll(0.3, 100, 0x0C, True)[SAMPLE]
    assert record["timestamp"].tolist() == [DT * k for k in range(61, 71)] and record["time"]["dataloss"] is False
    # (Stream faults count the messages the session has been sent.)
    sent = sim.control(cmd="sessions")["sessions"][0]["streamMessages"]
    sim.control(cmd="fault", on="stream", after=sent + 1, action="drop")
    sim.control(cmd="advance", ticks=40 * DT)
    with pytest.raises(EOFError):
        daq.poll(0.3, 100, 0x0C, True)


def test_sample_loss_filled_is_reported_in_the_record(sim, daq):
    # FILL detects the hole as DETECT does, and fills it with samples of NaN values.
    sim.control(cmd="knob", name="max_samples_per_message", value=10)
    daq.subscribe(SAMPLE)
    sim.control(cmd="fault", on="stream", after=1, action="drop")
    sim.control(cmd="advance", ticks=40 * DT)
    record = daq.poll(0.3, 100, 0x01, True)[SAMPLE]
    assert record["timestamp"].tolist() == [DT * k for k in range(1, 41)]
    assert np.isnan(record["x"][10:20]).all() and not np.isnan(record["x"][20:]).any()
    assert record["time"]["dataloss"] is True


def test_sample_loss_only_detected_is_reported_in_the_record(sim, daq):
    sim.control(cmd="knob", name="max_samples_per_message", value=10)
    daq.subscribe(SAMPLE)
    sim.control(cmd="fault", on="stream", after=1, action="drop")
    sim.control(cmd="advance", ticks=40 * DT)
    record = daq.poll(0.3, 100, 0x08, True)[SAMPLE]
    assert len(record["timestamp"]) == 30 and record["time"]["dataloss"] is True


def test_sample_loss_is_detected_within_one_poll_only(sim, daq):
    # Each poll's nodes start afresh: samples lost between two polls leave no trace in the second.
    sim.control(cmd="knob", name="max_samples_per_message", value=10)
    daq.subscribe(SAMPLE)
    sim.control(cmd="advance", ticks=10 * DT)
    assert daq.poll(0.2, 100, 0x08, True)[SAMPLE]["time"]["dataloss"] is False
    sim.control(cmd="fault", on="stream", after=0, action="drop")
    sim.control(cmd="advance", ticks=20 * DT)
    record = daq.poll(0.2, 100, 0x08, True)[SAMPLE]
    assert record["timestamp"][0] == 21 * DT and record["time"]["dataloss"] is False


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
    with TickCounter() as counter:
        daq.poll(1.0, 100, flat=True)
    assert counter.end - counter.start >= 1.0
    # Hundreds when the lock is released; none while a poll held it.
    assert len(counter.during(0.1)) >= 50


def ctrl_c_after(seconds):
    """Sends this process SIGINT after the given time, as Ctrl-C in its terminal would."""
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.parametrize("streaming", [False, True], ids=["quiet", "streaming"])
def test_ctrl_c_ends_a_poll_at_once_and_the_next_poll_gets_what_had_arrived(daq, sim, streaming):
    daq.subscribe(SAMPLE)
    if streaming:
        # A stream that never pauses: the poll never waits for data.
        sim.control(cmd="knob", name="stream_interval_ms", value=5)
        last = daq.poll(0.2, 100, flat=True)[SAMPLE]["timestamp"][-1]
    else:
        last = 0
        sim.control(cmd="advance", ticks=10 * DT)
    timer = ctrl_c_after(0.3)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        daq.poll(5.0, 500, flat=True)
    assert time.monotonic() - start < 1.5
    timer.join()
    if not streaming:
        sim.control(cmd="advance", ticks=5 * DT)
    timestamps = daq.poll(0.1, 100, flat=True)[SAMPLE]["timestamp"]
    # Nothing is lost: the samples of the interrupted poll come first.
    assert timestamps[0] == last + DT
    assert np.all(np.diff(timestamps.astype(np.int64)) == DT)
    if not streaming:
        assert len(timestamps) == 15


def test_ctrl_c_ends_a_poll_event_at_once(daq):
    timer = ctrl_c_after(0.2)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        daq.pollEvent(5000)
    assert time.monotonic() - start < 1.5
    timer.join()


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
    # A loaded machine may deliver the stream over several polls; each poll's nodes start afresh.
    timestamps, frequencies = [], []
    deadline = time.monotonic() + 60
    while sum(len(t) for t in timestamps) < 10000 and time.monotonic() < deadline:
        record = daq.poll(0.3, 100, flat=True).get(SAMPLE)
        if record is not None:
            timestamps.append(record["timestamp"])
            frequencies.append(record["frequency"])
    assert timestamps, "no samples arrived"
    timestamps = np.concatenate(timestamps)
    assert len(timestamps) == 10000
    assert np.all(np.diff(timestamps.astype(np.int64)) == 60)
    assert math.isclose(frequencies[-1][-1], 1e5)


# A poll whose samples outgrow the address space the process may take (a lowered RLIMIT_AS, as `ulimit -v`
# sets it): the poll fails with a sentence that names the node, the connection goes on, and the next poll
# gets what the failed one had collected.
POLL_UNDER_A_LIMIT = """
import resource, sys
sys.path.insert(0, {root!r})
import vexal.qvPython as q
daq = q.qvDAQServer("127.0.0.1", {port}, 6)
paths = ["{d}/demods/%d/sample" % i for i in range(4)]
for i in range(4):
    daq.setDouble("{d}/demods/%d/rate" % i, 200000)
daq.subscribe(paths)
daq.poll(0.05, 10, 0, True)
size = [int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmSize:")][0]
resource.setrlimit(resource.RLIMIT_AS, ((size + 48 * 1024) * 1024, resource.RLIM_INFINITY))
try:
    daq.poll(20, 100, 0, True)
    print("no failure")
except RuntimeError as e:
    print(e)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(daq.getDouble("{d}/demods/0/rate"))
print(sorted(daq.poll(0.05, 10, 0, True)) == paths)
"""


def test_a_poll_that_outgrows_the_address_space_fails_with_a_sentence_and_the_session_goes_on():
    with Sim("--devices", DEVICE) as sim:
        script = POLL_UNDER_A_LIMIT.format(root=PACKAGE_ROOT, port=sim.port, d="/" + DEVICE)
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-3000:]
    failure, rate, kept = done.stdout.strip().splitlines()[-3:]
    assert re.fullmatch(r"The poll had no memory left for \d+ samples of '/%s/demods/\d/sample', which it "
                        r"dropped; it keeps the \d+ it collected of that node for the next poll\." % DEVICE,
                        failure), failure
    assert rate == "200000.0" and kept == "True"
