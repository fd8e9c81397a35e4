"""A sweeper whose own writes of its grid node the data server refuses, or never answers: the README's
`while not sweeper.finished()` loop ends and its next call raises what went wrong, where the sweep
used to wait for ever for the value to show in the samples. The fault reaches the module's session only:
the client's own session is left alone."""
import contextlib
import gc
import time

import pytest

from waiting import wait_until

GRID = "/dev1/oscs/0/freq"
DEMOD = "/dev1/demods/0/sample"


@contextlib.contextmanager
def sweeper_whose_grid_writes_meet(**fault):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1", "--knob", "response=linear") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        own = {s["id"] for s in sim.control(cmd="sessions")["sessions"]}
        module = daq.sweep()
        try:
            wait_until(lambda: len(sim.control(cmd="sessions")["sessions"]) > len(own), "the module connected no session")
            [session] = [s["id"] for s in sim.control(cmd="sessions")["sessions"] if s["id"] not in own]
            # setDouble, the request of a write that does not wait as of one that does.
            answer = sim.control(cmd="fault", on="request", type=8, path=GRID, session=session, count=-1, **fault)
            assert answer["ok"], answer
            module.set("device", "dev1")
            module.set("start", 1000.0)
            module.set("stop", 8000.0)
            module.set("samplecount", 8)
            module.subscribe(DEMOD)
            yield daq, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


def readme_loop(module, give_up_after):
    """The README's loop, bounded: the text of what it raised (None when it ended without), or a failure
    of the test when it was still going after `give_up_after` seconds."""
    end = time.monotonic() + give_up_after
    try:
        while not module.finished():
            assert time.monotonic() < end, "the sweep still runs at %s" % module.progress()[0]
            module.progress()
            time.sleep(0.05)
        module.progress()
    except RuntimeError as e:
        return str(e)
    return None


def test_a_refused_write_of_the_grid_node_ends_the_sweep_and_is_raised():
    with sweeper_whose_grid_writes_meet(action="error", status=0x8000, text="Node is locked.") as (daq, module):
        module.execute()
        raised = readme_loop(module, give_up_after=30.0)
        assert raised is not None and raised.endswith(
            "The data server refused the sweep's write of 1000 to /dev1/oscs/0/freq: QVAPIServerException with "
            "status code: 32768. Error (general). The data server says: Node is locked."), raised
        assert module.finished()
        assert module.progress()[0] == 0.0
        # The client's own session writes the node as before.
        daq.setDouble(GRID, 2000.0)
        assert daq.getDouble(GRID) == 2000.0


def test_a_write_of_the_grid_node_answered_by_a_status_of_success_ends_the_sweep_saying_so():
    with sweeper_whose_grid_writes_meet(action="error", status=0) as (daq, module):
        module.execute()
        raised = readme_loop(module, give_up_after=30.0)
        # The write that waits, or the call after the one that did not, meets the status.
        assert raised is not None and "with a status (code 0, no error) instead of its reply." in raised, raised
        assert "Success (no error)" not in raised, raised
        assert module.finished()


def test_a_write_of_the_grid_node_never_answered_ends_the_sweep_after_a_replys_time_out():
    with sweeper_whose_grid_writes_meet(action="drop") as (_, module):
        module.execute()
        raised = readme_loop(module, give_up_after=60.0)
        assert raised is not None and raised.endswith(
            "The data server did not answer the sweep's write of 1000 to /dev1/oscs/0/freq within 15 s."), raised
        assert module.finished()


def test_a_write_of_the_grid_node_accepted_but_never_applied_ends_the_sweep():
    # Every write is answered as accepted, holding the written value, and the oscillator keeps its own.
    with sweeper_whose_grid_writes_meet(action="unapplied") as (daq, module):
        module.execute()
        raised = readme_loop(module, give_up_after=30.0)
        held = daq.getDouble(GRID)
        assert raised is not None and raised.endswith(
            "The device did not take the sweep's write of 1000 to /dev1/oscs/0/freq: the data server accepted "
            "it, but the node still holds %g." % held), raised
        assert module.finished()
        assert module.progress()[0] == 0.0
