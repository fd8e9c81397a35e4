"""The package vexal of the build tree comes first on sys.path for the binding's tests; fixtures give
a simulated data server in its own process (the binding holds the interpreter lock while it waits for
the server, so the server must not share the interpreter) and a session connected to it."""
import gc
import os
import sys

import pytest

BUILD_DIR = os.environ.get("VEXAL_BUILD_DIR")
if not BUILD_DIR:
    raise RuntimeError("VEXAL_BUILD_DIR must name the build directory (CTest sets it)")
PACKAGE_ROOT = os.path.join(BUILD_DIR, "python")
sys.path.insert(0, PACKAGE_ROOT)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simserver"))

from sim_process import SimProcess  # noqa: E402

DEVICE = "dev1234"


class Sim(SimProcess):
    """The server process with a mark in its request log, so that a test sees only its own requests."""

    def mark(self):
        self.since = self.control(cmd="requests")["next"]

    def sent(self, **filters):
        """Requests since the last mark (all when none was set), optionally filtered by name or type."""
        return self.control(cmd="requests", since=getattr(self, "since", 0), **filters)["requests"]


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
