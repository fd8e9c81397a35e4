"""Ending a module whose thread is stuck on its own stalled connection: deleting the module object or the
session, and disconnecting, wait for that thread without the interpreter lock (other Python threads run
meanwhile), and a clear holds the session only while it takes the module out, so that other threads' calls on
the session go on while it waits."""
import gc
import os
import threading
import time

import pytest

from daq_support import DEVICE, session_ids, ticks_while_stalled

D = "/" + DEVICE
RATE = D + "/demods/0/rate"
# The number of the futex system call, in which a thread waits for a lock or for another thread to end.
FUTEX = {"x86_64": 202, "aarch64": 98}.get(os.uname().machine)


def stalled_sweeper(daq, sim):
    """A running sweeper whose own connection the server has stopped serving, with that session's id."""
    before = session_ids(sim)
    sweeper = daq.sweep()
    [session] = session_ids(sim) - before
    sweeper.set("device", DEVICE)
    sweeper.set("gridnode", "oscs/0/freq")
    sweeper.set("start", 1000.0)
    sweeper.set("stop", 2000.0)
    sweeper.set("samplecount", 1000)
    sweeper.subscribe(D + "/demods/0/sample")
    sweeper.execute()
    sim.control(cmd="inject", action="stall", session=session)
    assert not sweeper.finished()
    return sweeper, session


def delete_module(objects):
    del objects["sweeper"]
    gc.collect()


def delete_session(objects):
    del objects["daq"]
    gc.collect()


def disconnect(objects):
    objects["daq"].disconnect()


ENDS = {"module object deleted": delete_module, "session deleted": delete_session, "disconnect": disconnect}


@pytest.mark.parametrize("end", sorted(ENDS))
def test_ending_a_stuck_module_lets_other_python_threads_run(sim, end):
    import vexal.qvPython as q

    # A session of the test's own: its deletion is the last reference's.
    objects = {"daq": q.qvDAQServer("127.0.0.1", sim.port, 6)}
    objects["sweeper"], session = stalled_sweeper(objects["daq"], sim)
    assert ticks_while_stalled(sim, session, lambda: ENDS[end](objects))
    # The module has ended with its connection.
    assert session not in session_ids(sim) or sim.control(cmd="wait_requests", kind="disconnect", session=session,
                                                          count=1)["matched"]


def waits_on_a_lock(native_id):
    with open("/proc/self/task/%d/syscall" % native_id) as call:
        return call.read().split()[0] == str(FUTEX)


@pytest.mark.skipif(FUTEX is None, reason="the wait of a thread is told from the futex call's number")
def test_a_clear_that_waits_for_a_stuck_module_leaves_the_session_to_other_threads(daq, sim):
    sweeper, session = stalled_sweeper(daq, sim)
    clearing = {}

    def clear():
        clearing["thread"] = threading.get_native_id()
        sweeper.clear()
        clearing["done"] = True

    clearer = threading.Thread(target=clear)
    clearer.start()
    try:
        # A thread that waits for the interpreter lock, which this one gives up as it sleeps, gets it within
        # a switch interval; the clear waits on for the module's thread.
        deadline = time.monotonic() + 30
        steady = 0
        while steady < 100:
            assert time.monotonic() < deadline, "the clear did not wait for the module's thread"
            steady = steady + 1 if "thread" in clearing and waits_on_a_lock(clearing["thread"]) else 0
            time.sleep(0.001)
        # The clear waits for the module's thread; the session answers other calls meanwhile.
        for _ in range(5):
            assert daq.getDouble(RATE) == 1000.0
        assert "done" not in clearing
    finally:
        sim.control(cmd="inject", action="resume", session=session)
        clearer.join()
    assert clearing["done"]
    with pytest.raises(RuntimeError, match="Illegal handle"):
        sweeper.finished()

