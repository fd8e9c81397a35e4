"""A data server that breaks the connection under a session: every later call raises what happened, in the
binary message connection's words, over either protocol; the Cap'n Proto library's own text (source
positions, stack addresses) never reaches the user. `connect()` opens a lost connection anew, and a block of a
message type the client does not know fails no call at all."""
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import vexal.qvPython as q
from daq_support import DEVICE, Sim

CLOSED = "Connection lost. The data server closed the connection."
CORRUPTED = "Corrupted data detected in the communication between an API session and the data server."
# The stream's blocks can no longer be told apart: the session's connection is closed for good.
LOST_FRAMING = CORRUPTED + (" Its messages could no longer be told apart, so the connection was closed: connect "
                            "again to go on.")
RATE = "/%s/demods/0/rate" % DEVICE
SAMPLE = "/%s/demods/0/sample" % DEVICE
WAVE = "/%s/awgs/0/waveform/waves/0" % DEVICE
DT = 60000  # 60 MHz clock, 1 kSa/s demodulator rate

BINARY_FAULTS = {
    "closes": ({"action": "close"}, CLOSED),
    "resets": ({"action": "reset"}, CLOSED),
    "sends random bytes": ({"action": "random", "bytes": 4096, "seed": 0}, LOST_FRAMING),
}
BINARY_CALLS = {
    "poll": lambda daq: daq.poll(0.05, 100),
    "getDouble": lambda daq: daq.getDouble(RATE),
    "setDouble": lambda daq: daq.setDouble(RATE, 200.0),
    "syncSetDouble": lambda daq: daq.syncSetDouble(RATE, 200.0),
    # Still sending when the server has gone: the send fails, not a receive.
    "setVector": lambda daq: daq.setVector(WAVE, np.zeros(8_000_000, dtype=np.uint16)),
}


def raised(call, daq):
    with pytest.raises(RuntimeError) as caught:
        call(daq)
    return str(caught.value)


@pytest.mark.parametrize("call", BINARY_CALLS)
@pytest.mark.parametrize("fault", BINARY_FAULTS)
def test_binary_session_says_what_broke_the_connection(sim, fault, call):
    inject, text = BINARY_FAULTS[fault]
    daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
    daq.subscribe("/%s/demods/0/sample" % DEVICE)
    assert daq.getDouble(RATE) > 0
    sim.control(cmd="inject", **inject)
    assert [raised(BINARY_CALLS[call], daq) for _ in range(2)] == [text, text]


# The calls a session makes after the server sent something it should not have.
LATER_CALLS = {
    "poll": lambda daq: daq.poll(0.05, 100),
    "getDouble": lambda daq: daq.getDouble(RATE),
    "sync": lambda daq: daq.sync(),
    "unsubscribe": lambda daq: daq.unsubscribe(SAMPLE),
}
# A well-framed 12-byte block of message type 99, which no data server sends.
UNKNOWN_TYPE_BLOCK = struct.pack("<HHIHH", 99, 0, 12, 0, 0).hex()


@pytest.mark.parametrize("call", LATER_CALLS)
def test_a_block_of_an_unknown_message_type_fails_no_call(sim, call):
    daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
    daq.subscribe(SAMPLE)
    sim.control(cmd="inject", action="raw", hex=UNKNOWN_TYPE_BLOCK)
    for _ in range(2):
        LATER_CALLS[call](daq)
    # The stream goes on as well: what the server sends after the block is polled, sample for sample.
    daq.subscribe(SAMPLE)
    daq.sync()
    sim.control(cmd="inject", action="raw", hex=UNKNOWN_TYPE_BLOCK)
    sim.control(cmd="advance", ticks=20 * DT)
    assert daq.poll(0.3, 100, flat=True)[SAMPLE]["timestamp"].tolist() == [DT * k for k in range(1, 21)]
    assert daq.getDouble(RATE) == sim.control(cmd="get", path=RATE)["value"]


def restart_on_the_same_port(sim):
    """Stops the server and starts a new one on its port; returns the new one."""
    port = sim.port
    sim.stop()
    return Sim("--devices", DEVICE, "--knob", "stream_interval_ms=0", "--port", str(port))


# What breaks the connection, how, and what the calls after it say.
LOSSES = {
    "the server closes it": (lambda sim: sim.control(cmd="inject", action="close") and sim, CLOSED),
    "the server resets it": (lambda sim: sim.control(cmd="inject", action="reset") and sim, CLOSED),
    "the server restarts on the same port": (restart_on_the_same_port, CLOSED),
    "the framing is lost (256 random bytes)":
        (lambda sim: sim.control(cmd="inject", action="random", bytes=256, seed=0) and sim, LOST_FRAMING),
}


@pytest.mark.parametrize("loss", LOSSES)
def test_connect_opens_a_lost_connection_anew(loss):
    breaks, text = LOSSES[loss]
    sim = Sim("--devices", DEVICE, "--knob", "stream_interval_ms=0")
    try:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        daq.subscribe(SAMPLE)
        assert daq.getDouble(RATE) > 0
        sim = breaks(sim)
        assert [raised(LATER_CALLS[call], daq) for call in ("getDouble", "poll", "sync")] == [text] * 3
        daq.connect()
        daq.setDouble(RATE, 2000.0)
        assert daq.getDouble(RATE) == 2000.0
        # The new connection streams what is subscribed on it.
        daq.subscribe(SAMPLE)
        daq.sync()
        sim.control(cmd="advance", ticks=5 * DT)
        assert len(daq.poll(0.3, 100, flat=True)[SAMPLE]["timestamp"]) > 0
        # A connection that works is left alone.
        before = len(sim.requests(kind="connect"))
        daq.connect()
        assert daq.getDouble(RATE) == 2000.0 and len(sim.requests(kind="connect")) == before
    finally:
        sim.stop()


class BreakingPeer:
    """breaking_peer.py in a process of its own (the binding holds the interpreter lock while it waits)."""

    def __init__(self, mode):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "breaking_peer.py")
        self.proc = subprocess.Popen([sys.executable, script, mode], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


CAPNP_CALLS = {
    "getInt": lambda daq: daq.getInt("/dev1/a"),
    "setInt": lambda daq: daq.setInt("/dev1/a", 1),
    "listNodes": lambda daq: daq.listNodes("/dev1"),
    "setVector": lambda daq: daq.setVector("/dev1/v", np.zeros(16, dtype=np.uint16)),
}


@pytest.mark.parametrize("call", CAPNP_CALLS)
@pytest.mark.parametrize("mode, text", [("close", CLOSED), ("segments", CORRUPTED), ("empty", CORRUPTED)])
def test_capnp_session_says_what_broke_the_connection(mode, text, call):
    with BreakingPeer(mode) as peer:
        daq = q.qvDAQServer("127.0.0.1", peer.port, 6, capnp=True)
        assert [raised(CAPNP_CALLS[call], daq) for _ in range(2)] == [text, text]


def test_capnp_session_without_a_server_gives_the_connect_text():
    with BreakingPeer("close") as peer:
        port = peer.port
    # The peer has gone: nobody listens on its port now.
    daq = q.qvDAQServer("127.0.0.1", port, 6, capnp=True)
    assert raised(CAPNP_CALLS["getInt"], daq) == (
        "Could not connect to a Tessaline data server on host '127.0.0.1' and port %d. Make sure that the server "
        "is running, host / port names are correct, API / DataServer versions match." % port)
