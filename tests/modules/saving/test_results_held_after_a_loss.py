"""After the module's own connection was lost, and the loss raised, a read gives the results the module
holds, on every module kind that hands results to readers: the thread has ended, and the data measured
before the loss are still the caller's. Taken by that read, they are the read's alone."""
import pytest

from test_saves_after_a_raised_loss import KINDS, loss_raised
from test_saves_asked_for_are_written import measured_module
from waiting import wait_until


def device_data(result):
    return sorted(key for key, value in result.items() if key.startswith("/dev1/") and len(value) > 0)


@pytest.mark.parametrize("kind", KINDS)
def test_a_read_after_the_loss_was_raised_gives_the_results_held(tmp_path, kind):
    measured_kind = "sweeper" if KINDS[kind] else kind
    with measured_module(measured_kind, tmp_path, "hdf5", measure=KINDS[kind]) as held:
        module, sim = held["module"], held["sim"]
        for session in held["own"]:
            sim.control(cmd="inject", action="reset", session=session)
        wait_until(lambda: loss_raised(module), "the loss was never raised")
        first = device_data(module.read(True))
        assert first, kind
        # A read takes what it gives: the next one finds nothing left to give again.
        assert device_data(module.read(True)) == [], kind
