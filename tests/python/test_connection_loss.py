"""A data server that breaks the connection under a session: every later call raises what happened."""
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
