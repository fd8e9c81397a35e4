"""A data server that breaks the connection under a session: every later call raises what happened, in the
binary message connection's words, over either protocol; the Cap'n Proto library's own text (source
positions, stack addresses) never reaches the user."""
import os
import subprocess
import sys

import numpy as np
import pytest

import vexal.qvPython as q
from daq_support import DEVICE

CLOSED = "Connection lost. The data server closed the connection."
CORRUPTED = "Corrupted data detected in the communication between an API session and the data server."
RATE = "/%s/demods/0/rate" % DEVICE
WAVE = "/%s/awgs/0/waveform/waves/0" % DEVICE

BINARY_FAULTS = {
    "closes": ({"action": "close"}, CLOSED),
    "resets": ({"action": "reset"}, CLOSED),
    "sends random bytes": ({"action": "random", "bytes": 4096, "seed": 0}, CORRUPTED),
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
