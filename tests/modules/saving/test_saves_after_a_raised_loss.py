"""A save asked for after the module's own connection was lost, and the loss raised, is written from the results
the module holds (its thread has ended; no execute has started it again), and "save/save" falls back to 0 only
once the file is there."""
import pytest

from test_save_call import DEMOD, MODULES
from test_saves_asked_for_are_written import LOST, measured_module, saved_files, written
from waiting import wait_until


def sweep_under_way(sim, module):
    """A sweep long enough to be reset part way through."""
    module.set("device", "dev1")
    module.set("start", 1000.0)
    module.set("stop", 4000.0)
    module.set("samplecount", 1000)
    module.set("settling/time", 0.01)
    module.subscribe(DEMOD)
    module.execute()
    wait_until(lambda: module.progress()[0] > 0.0, "the sweep made no progress")


# The module kinds whose results a save after the loss takes: finished measurements, and a sweep under way.
KINDS = {
    "data acquisition": None,
    "scope": None,
    "recorder": None,
    "sweeper mid-run": sweep_under_way,
}


def loss_raised(module):
    try:
        module.getInt("save/save")
    except RuntimeError as failure:
        assert LOST in str(failure), str(failure)
        return True
    return False


@pytest.mark.parametrize("fileformat", ["hdf5", "csv"])
@pytest.mark.parametrize("kind", KINDS)
def test_a_save_asked_for_after_the_loss_was_raised_is_written(tmp_path, kind, fileformat):
    measured_kind = "sweeper" if KINDS[kind] else kind
    with measured_module(measured_kind, tmp_path, fileformat, measure=KINDS[kind]) as held:
        module, sim = held["module"], held["sim"]
        for session in held["own"]:
            sim.control(cmd="inject", action="reset", session=session)
        wait_until(lambda: loss_raised(module), "the loss was never raised")
        module.save("after")
        # Written without an execute: "save/save" reads 1 until the file is there.
        wait_until(lambda: module.getInt("save/save") == 0, '"save/save" stays at 1')
        assert written(tmp_path / "after_000", fileformat), saved_files(tmp_path)
