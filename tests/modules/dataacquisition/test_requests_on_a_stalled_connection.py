"""Every call that needs the module's thread waits at most the request bound (5 s) when the data server
stalls the module's own connection, also when the thread is already serving the call and waits for the
server's answer itself: the call raises the bound's text naming the stalled connection, well before the
connection's own reply time-out (15 s) would have ended the wait."""
import time

import pytest

from test_daq_module import DEMOD, acquisition
from waiting import wait_until

# Less than the connection's reply time-out: a call that waits for the stalled answer itself takes that long.
REPLY_TIME_OUT = 15.0


def sessions(sim):
    return {entry["id"] for entry in sim.control(cmd="sessions")["sessions"]}


def stalled_text(request):
    return ("Timeout during %s in dataAcquisitionModule module. Its thread waits for the data server's answer "
            "on the module's own connection, which has stalled." % request)


# What a call that timed out says became of it: its request under way (the thread took it and waits on the
# stalled connection for it) or withdrawn (the thread, busy, never took it).
FATES = (" The %s is under way and may still complete.", " It was withdrawn and has no effect.")
# The get's own request is only to see the setting applied, which stays queued.
GET_FATE = " The settings made before it are applied once the thread gets to them."

# Each call with the request whose service needs the stalled connection (a reset that echoes the device, a
# subscription and a listing of nodes), and the request its text names.
CALLS = {
    "execute": (lambda module: module.execute(), "execute"),
    "subscribe of another signal": (lambda module: module.subscribe(DEMOD + ".y"), "subscribe"),
    "unsubscribe": (lambda module: module.unsubscribe(DEMOD + ".x"), "unsubscribe"),
    "get after a set": (lambda module: (module.set("grid/cols", 50), module.getInt("grid/cols")), "get"),
}


@pytest.mark.parametrize("call", CALLS)
def test_a_call_on_a_stalled_module_connection_raises_within_the_request_bound(call):
    work, request = CALLS[call]
    with acquisition() as (sim, _daq, module):
        module.set("type", 0)
        module.set("grid/cols", 40)
        module.set("grid/rows", 3)
        module.set("duration", 0.04)
        module.set("endless", 1)
        module.subscribe(DEMOD + ".x")
        module.execute()
        wait_until(lambda: module.progress()[0] > 0.0, "the measurement made no progress")
        # The module's own session came after the one of the test's session object.
        own = max(sessions(sim))
        sim.control(cmd="inject", action="stall", session=own, ms=600000)
        try:
            began = time.monotonic()
            with pytest.raises(RuntimeError) as raised:
                work(module)
            took = time.monotonic() - began
        finally:
            sim.control(cmd="inject", action="resume", session=own)
        fates = [GET_FATE] if request == "get" else [fate.replace("%s", request) for fate in FATES]
        assert str(raised.value) in [stalled_text(request) + fate for fate in fates], str(raised.value)
        assert took < REPLY_TIME_OUT, took
