"""Fixtures of the binding's tests: a simulated data server and a session connected to it."""
import gc

import pytest

from daq_support import DEVICE, Sim


@pytest.fixture
def sim():
    with Sim("--devices", DEVICE, "--knob", "stream_interval_ms=0") as server:
        yield server


@pytest.fixture
def daq(sim):
    import vexal.qvPython as q

    session = q.qvDAQServer("127.0.0.1", sim.port, 6)
    sim.mark()
    yield session
    del session
    gc.collect()
