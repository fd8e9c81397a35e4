"""Shared by the binding's tests: the build tree's package on sys.path, the simulated data server in
a process of its own (so that a call that holds the interpreter lock by mistake cannot stop the server
too), and the means to tell whether a call lets other threads run while it waits."""
import os
import sys
import threading
import time

BUILD_DIR = os.environ.get("VEXAL_BUILD_DIR")
if not BUILD_DIR:
    raise RuntimeError("VEXAL_BUILD_DIR must name the build directory (CTest sets it)")
PACKAGE_ROOT = os.path.join(BUILD_DIR, "python")
if PACKAGE_ROOT not in sys.path:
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


class TickCounter:
    """A thread that notes the time every millisecond while a call runs: it gets far only when the call
    lets other threads run (releases the interpreter lock). Use as a `with` block around the call."""

    def __enter__(self):
        self.ticks = []
        self._stop = threading.Event()

        def count():
            while not self._stop.is_set():
                self.ticks.append(time.monotonic())
                time.sleep(0.001)

        self._worker = threading.Thread(target=count)
        self._worker.start()
        time.sleep(0.05)
        self.start = time.monotonic()
        return self

    def __exit__(self, *exc):
        self.end = time.monotonic()
        self._stop.set()
        self._worker.join()

    def during(self, margin):
        """The ticks noted while the call ran, leaving out `margin` seconds at either end."""
        return [t for t in self.ticks if self.start + margin < t < self.end - margin]


# Sleeps a thread counts while a call waits for the data server, before it lets the server answer.
HELD_TICKS = 20


def session_ids(sim):
    """The ids of the server's client connections."""
    return {entry["id"] for entry in sim.control(cmd="sessions")["sessions"]}


def ticks_while_waiting(call, answer):
    """Runs `call` while the data server does not answer it. Another thread counts HELD_TICKS sleeps, notes
    whether the call still waits, and runs `answer`, which lets the server answer: with the call holding the
    interpreter lock it could count them only once the call had ended by itself. Whether the call waited."""
    returned = threading.Event()
    seen = {}

    def tick():
        for _ in range(HELD_TICKS):
            time.sleep(0.01)
        seen["waiting"] = not returned.is_set()
        answer()

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        call()
    finally:
        returned.set()
        ticker.join()
    return seen["waiting"]


def ticks_while_stalled(sim, session, call):
    """`ticks_while_waiting` on a connection the server has stalled (`inject` `stall`), which goes on after."""
    return ticks_while_waiting(call, lambda: sim.control(cmd="inject", action="resume", session=session))
