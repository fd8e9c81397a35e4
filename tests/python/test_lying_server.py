"""Replies of the simulated data server that lie about what was asked (its request faults `other_path`,
`listing_bytes`, `element_type` and `wrong_type`): each call raises RuntimeError with a text that says what
the server did, returns no value, and the session's next call works."""
import numpy as np
import pytest

from daq_support import DEVICE

D = "/" + DEVICE
RATE = D + "/demods/0/rate"
WAVE = D + "/awgs/0/waveform/waves/0"


@pytest.mark.parametrize("fault, call, message", [
    ({"type": 4, "path": RATE, "action": "other_path", "path_of": D + "/oscs/0/freq"}, lambda d: d.getDouble(RATE),
     "The data server answered the read of '%s' with the value of '%s/oscs/0/freq'." % (RATE, D)),
    ({"type": 4, "path": RATE, "action": "other_path", "path_of": D + "/oscs/0/freq"}, lambda d: d.getInt(RATE),
     "The data server answered the read of '%s' with the value of '%s/oscs/0/freq'." % (RATE, D)),
    ({"type": 4, "path": RATE, "action": "wrong_type"}, lambda d: d.getDouble(RATE),
     "QVAPICommandException with status code: 32782. Command failed internally. The data "
     "server answered with the wrong kind of message (type 3)."),
    ({"type": 2, "action": "listing_bytes", "hex": (D + "/caf\xe9").encode("latin-1").hex()},
     lambda d: d.listNodes(D), "The data server's listing is no UTF-8 text (byte 0xe9 at offset 12)."),
    ({"type": 35, "action": "listing_bytes", "hex": b'{"a\xff": 1}'.hex()},
     lambda d: d.listNodesJSON(D), "The data server's listing is no UTF-8 text (byte 0xff at offset 3)."),
    ({"path": WAVE, "action": "element_type", "element_type": 99}, lambda d: d.get(WAVE, True),
     "The data server sent a vector frame of the unknown element type 99."),
], ids=["other path, double", "other path, integer", "wrong type", "listing", "JSON listing",
        "vector element type"])
def test_a_lying_reply_raises_what_the_server_did_and_the_session_goes_on(daq, sim, fault, call, message):
    daq.setVector(WAVE, np.arange(4, dtype=np.uint16))
    sim.control(cmd="fault", on="request", **fault)
    with pytest.raises(RuntimeError) as raised:
        call(daq)
    assert str(raised.value) == message
    assert sim.control(cmd="faults")["rules"][0]["count"] == 0, "the lie was never told"
    assert daq.getDouble(RATE) == sim.control(cmd="get", path=RATE)["value"]
    assert daq.get(WAVE, True)[WAVE][0]["vector"].tolist() == [0, 1, 2, 3]
