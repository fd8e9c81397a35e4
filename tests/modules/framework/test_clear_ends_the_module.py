"""One clear() ends a module, also one that raises the failure its thread had met: its threads and its session on
the data server are gone, and the module object answers no more."""
import os

import pytest

from test_module_recovery import missing_grid_node, server, session_ids, sweep_setup
from waiting import wait_until


def thread_names():
    """The names of this process's threads, as the library names them (a module's thread after its kind)."""
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/comm" % task) as comm:
                names.append(comm.read().strip())
        except FileNotFoundError:
            pass
    return sorted(names)


def test_one_clear_ends_modules_whose_threads_failed():
    with server() as (sim, daq):
        sessions_before = session_ids(sim)
        threads_before = thread_names()
        modules = []
        for _ in range(10):
            module = daq.sweep()
            sweep_setup(module, sim, None)
            missing_grid_node(module, sim, None)
            module.execute()
            modules.append(module)
        # Each thread fails on the grid node and ends; its failure waits for the module's next call.
        wait_until(lambda: thread_names().count("sweep") == 0, "a sweeper's thread did not end")
        for module in modules:
            with pytest.raises(RuntimeError, match="nosuchnode"):
                module.clear()
        # The server notes a closed session when it reads the close, which may come after the clear returns.
        wait_until(lambda: session_ids(sim) == sessions_before, "a cleared module's session stayed open")
        assert thread_names() == threads_before
        for module in modules:
            with pytest.raises(RuntimeError, match="Illegal handle"):
                module.finished()

