"""A module whose thread a failure ended runs again: for every module kind, a failure ends its thread (the
module's own connection closed by the data server, a grid node that does not exist, a settings file that
does not parse); the next call names it once, `finished()` then answers True so that a polling loop ends,
and once the cause is mended, `execute()` starts the thread again and the module works to a right result."""
import contextlib
import gc
import itertools
import os
import tempfile

import numpy as np
import pytest

from waiting import wait_until

DEMOD = "/dev1234/demods/0/sample"
SCOPE = "/dev1234/scopes/0/wave"
QA_RESULT = "/dev1234/qas/0/result/data/1/wave"
LOST = "Connection lost. The data server closed the connection"

# Distinct values for each run of a module, so that a result cannot be one of an earlier run.
_serial = itertools.count(1)


@contextlib.contextmanager
def server():
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1234,dev5678,dev8", "--device-type", "dev8=CIMRALI", "--qa-results", "2",
                    "--knob", "tone=10.0,1.0") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        try:
            yield sim, daq
        finally:
            del daq
            gc.collect()


def session_ids(sim):
    return {entry["id"] for entry in sim.control(cmd="sessions")["sessions"]}


def finished_run(module):
    module.execute()
    wait_until(module.finished, "the module did not finish")
    return module.read(True)


def request_served(module, name):
    """Sets a request parameter to 1 and waits until the module thread has set it back."""
    module.set(name, 1)
    wait_until(lambda: module.getInt(name) == 0, "%s was not served" % name)


def named_failure(module, run):
    """The text of the failure that the run, or the first call after it, raises."""
    failures = []

    def fails(call):
        try:
            call()
        except RuntimeError as failure:
            failures.append(str(failure))
            return True
        return False

    # A module whose run does not use its connection meets the loss on its thread afterwards.
    if not fails(run):
        wait_until(lambda: fails(module.progress), "the failure was not named", timeout=30.0)
    return failures[0]


# What each kind needs before it can work, and one run of its work with the check of its result.

def sweep_setup(module, sim, folder):
    module.set("device", "dev1234")
    module.set("start", 1000.0)
    module.set("stop", 4000.0)
    module.set("samplecount", 4)
    module.subscribe(DEMOD)


def sweep_run(module, sim, folder):
    [wave] = finished_run(module)[DEMOD][-1]
    np.testing.assert_array_equal(wave["grid"], [1000.0, 2000.0, 3000.0, 4000.0])
    assert min(wave["count"]) >= 1


def zoom_setup(module, sim, folder):
    module.set("device", "dev1234")
    module.set("bit", 6)
    module.subscribe(DEMOD)


def zoom_run(module, sim, folder):
    [wave] = finished_run(module)[DEMOD][-1]
    assert len(wave["grid"]) == 63


def record_setup(module, sim, folder):
    module.set("trigger/device", "dev1234")
    module.set("trigger/buffersize", 0.3)
    module.set("trigger/0/triggernode", DEMOD + ".x")
    module.set("trigger/0/holdoff/time", 0.05)
    module.set("trigger/0/count", 2)
    module.subscribe(DEMOD)


def record_run(module, sim, folder):
    assert len(finished_run(module)[DEMOD]) == 2


def daq_setup(module, sim, folder):
    module.set("device", "dev1234")
    module.set("type", 0)
    module.set("grid/cols", 20)
    module.set("grid/rows", 2)
    module.set("duration", 0.02)
    module.subscribe(DEMOD + ".r")


def daq_run(module, sim, folder):
    [grid] = finished_run(module)[DEMOD + ".r"]
    assert grid["value"].shape == (2, 20) and np.all(np.isfinite(grid["value"]))


def pid_setup(module, sim, folder):
    module.set("auto", 0)
    module.set("device", "dev1234")


def pid_run(module, sim, folder):
    module.execute()
    module.set("pid/p", 1.0)
    request_served(module, "calculate")
    assert module.getDouble("pid/p") not in (0.0, 1.0)


def settings_setup(module, sim, folder):
    module.set("device", "dev1234")
    module.set("path", folder)
    module.set("filename", "settings")


def settings_run(module, sim, folder):
    module.set("command", "load")
    finished_run(module)
    assert module.getString("errortext") == ""


def awg_setup(module, sim, folder):
    module.set("directory", folder)
    module.set("device", "dev1234")


def awg_run(module, sim, folder):
    module.execute()
    module.set("compiler/sourcestring", "wave w = ones(%d);\nplayWave(1, w);\n" % (64 * next(_serial)))
    wait_until(lambda: module.getString("compiler/statusstring").endswith("File successfully uploaded")
               and module.getInt("elf/status") == 0, "the program was not uploaded")


def precomp_setup(module, sim, folder):
    module.set("device", "dev1234")


def precomp_run(module, sim, folder):
    module.execute()
    clock = 1e9 + next(_serial)
    sim.control(cmd="set", path="/dev1234/system/clocks/sampleclock/freq", value=clock)
    wait_until(lambda: module.getDouble("samplingfreq") == clock, "the sample clock was not followed")


def impedance_setup(module, sim, folder):
    module.set("device", "dev8")
    module.set("path", folder)
    module.set("filename", "user")
    sim.control(cmd="set", path="/dev8/system/impedance/calib/user/data",
                value={"elementType": 0, "vector": [123, 125]})
    sim.control(cmd="set", path="/dev8/system/impedance/calib/user/valid", value=1)


def impedance_run(module, sim, folder):
    module.execute()
    os.makedirs(folder, exist_ok=True)
    saved = os.path.join(folder, "user.cal")
    if os.path.exists(saved):
        os.remove(saved)
    request_served(module, "save")
    with open(saved, "rb") as file:
        assert file.read() == b"{}"


def scope_setup(module, sim, folder):
    module.set("mode", 0)
    module.subscribe(SCOPE)


def scope_run(module, sim, folder):
    module.execute()
    sequence = next(_serial)
    sim.control(cmd="scope_shot", path=SCOPE, length=256, dwords=64, sequence=sequence)
    received = []
    wait_until(lambda: received.extend(module.read(True).get(SCOPE, [])) or received, "no scope record")
    assert [chunk[0]["sequencenumber"] for chunk in received] == [sequence]


def mds_setup(module, sim, folder):
    module.set("group", 1)
    module.set("devices", "dev1234,dev5678")


def mds_run(module, sim, folder):
    module.execute()
    module.set("start", 1)
    wait_until(lambda: module.getInt("status") == 2, "the devices were not synchronised")
    module.set("start", 0)
    wait_until(lambda: module.getInt("status") == 0, "the synchronisation was not released")


def qa_setup(module, sim, folder):
    module.subscribe(QA_RESULT)


def qa_run(module, sim, folder):
    module.execute()
    entries = []
    wait_until(lambda: entries.extend(module.read(True).get(QA_RESULT, [])) or entries, "no result vector")
    module.finish()
    assert len(entries[-1][0]["vector"]) == 4


KINDS = {
    "sweep": (sweep_setup, sweep_run),
    "zoomFFT": (zoom_setup, zoom_run),
    "record": (record_setup, record_run),
    "dataAcquisitionModule": (daq_setup, daq_run),
    "pidAdvisor": (pid_setup, pid_run),
    "deviceSettings": (settings_setup, settings_run),
    "awgModule": (awg_setup, awg_run),
    "precompensationAdvisor": (precomp_setup, precomp_run),
    "impedanceModule": (impedance_setup, impedance_run),
    "scopeModule": (scope_setup, scope_run),
    "multiDeviceSyncModule": (mds_setup, mds_run),
    "quantumAnalyzerModule": (qa_setup, qa_run),
}


# Causes that end a module's thread: what breaks it, the text the failure is named with, and the mending.

def close_connection(module, sim, folder, own_sessions):
    for session in own_sessions:
        sim.control(cmd="inject", action="close", session=session)


def nothing(module, sim, folder):
    pass


def missing_grid_node(module, sim, folder):
    module.set("gridnode", "oscs/0/nosuchnode")


def existing_grid_node(module, sim, folder):
    module.set("gridnode", "oscs/0/freq")


def unparsable_settings(module, sim, folder):
    with open(os.path.join(folder, "settings.xml"), "w") as file:
        file.write("<?xml version=\"1.0\"?>\n<DeviceSettings><deviceSettings>\n")


def replaced_settings(module, sim, folder):
    os.remove(os.path.join(folder, "settings.xml"))
    saved_settings(module, sim, folder)


def saved_settings(module, sim, folder):
    module.set("command", "save")
    finished_run(module)
    assert module.getString("errortext") == ""


CASES = [(kind, "lost connection") for kind in KINDS] + [
    ("sweep", "missing grid node"),
    ("deviceSettings", "unparsable settings file"),
]
CAUSES = {
    "lost connection": (close_connection, LOST, nothing),
    "missing grid node": (lambda m, s, f, _: missing_grid_node(m, s, f), "nosuchnode", existing_grid_node),
    "unparsable settings file": (lambda m, s, f, _: unparsable_settings(m, s, f), "settings.xml", replaced_settings),
}


@pytest.mark.parametrize("kind, cause", CASES)
def test_a_failed_thread_is_named_once_and_a_mended_execute_runs_it_again(kind, cause):
    setup, run = KINDS[kind]
    breaks, text, mend = CAUSES[cause]
    with server() as (sim, daq), tempfile.TemporaryDirectory() as folder:
        before = session_ids(sim)
        module = getattr(daq, kind)()
        try:
            # The impedance module's embedded sweeper has a connection of its own.
            own_sessions = session_ids(sim) - before
            setup(module, sim, folder)
            if kind == "deviceSettings" and cause == "lost connection":
                saved_settings(module, sim, folder)
            module.get("*")  # the settings have been applied on the sound connection
            breaks(module, sim, folder, own_sessions)
            assert text in named_failure(module, lambda: run(module, sim, folder))
            # The thread has ended: nothing runs, and a polling loop on finished() ends.
            assert module.finished()
            assert module.finished()
            mend(module, sim, folder)
            run(module, sim, folder)
            run(module, sim, folder)
        finally:
            module.clear()
            del module
            gc.collect()


# A failure stays with its module: whatever the session does before anyone asks the module (a connect after
# the session's own connection was lost, a connect on a working session), the module's next call raises it,
# and a module that works on its own connection keeps working; a disconnect ends every module.

MISSING_NODE = "nosuchnode"
NO_MODULE = "No module found for the handle specified."


def threads_named(name):
    """The ids of this process's threads that carry the name, as the library names a module's thread after
    its module."""
    ids = set()
    for tid in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/comm" % tid) as comm:
                if comm.read().strip() == name:
                    ids.add(tid)
        except OSError:
            pass  # a thread that ended meanwhile
    return ids


def own_thread(name, before):
    """The id of the module's thread: the one thread of its name that came with the module (a thread that the
    module's thread starts carries its name until it names itself)."""
    added = set()

    def one_added():
        added.clear()
        added.update(threads_named(name) - before)
        return len(added) == 1

    wait_until(one_added, "one %s thread came with the module" % name)
    return added.pop()


def await_thread_end(tid, name, what):
    """Waits until the thread is gone, without asking its module (which would name its failure)."""
    wait_until(lambda: tid not in threads_named(name), "%s's thread did not end" % what)


def lost_session_connects(daq, sim, daq_session):
    sim.control(cmd="inject", action="close", session=daq_session)
    with pytest.raises(RuntimeError, match="Connection lost"):
        daq.getInt("/dev1234/demods/0/enable")
    daq.connect()


def working_session_connects(daq, sim, daq_session):
    daq.connect()


def disconnects_and_connects(daq, sim, daq_session):
    daq.disconnect()
    daq.connect()


def runs(module, sim, own_sessions):
    pass


def fails_on_grid_node(module, sim, own_sessions):
    module.set("gridnode", "oscs/0/" + MISSING_NODE)


def loses_its_connection(module, sim, own_sessions):
    # A sweep long enough to be cut: its own connection goes while it runs.
    module.set("samplecount", 1000)
    module.set("settling/time", 0.01)


SESSION_ACTIONS = {
    "connect after a loss": lost_session_connects,
    "connect on a working session": working_session_connects,
    "disconnect and connect": disconnects_and_connects,
}
# How the module stands when the session acts: what brings it there, and what its next call raises (None:
# it works on). A failed module's thread has ended before anyone asks.
MODULE_STATES = {
    "running": (runs, None),
    "failed on a grid node, not yet asked": (fails_on_grid_node, MISSING_NODE),
    "lost its connection, not yet asked": (loses_its_connection, LOST),
}


@pytest.mark.parametrize("action", SESSION_ACTIONS)
@pytest.mark.parametrize("state", MODULE_STATES)
def test_what_the_session_does_neither_swallows_a_modules_failure_nor_ends_a_working_module(action, state):
    breaks, raised = MODULE_STATES[state]
    with server() as (sim, daq):
        [daq_session] = session_ids(sim)
        sweeps = threads_named("sweep")
        module = daq.sweep()
        try:
            own_sessions = session_ids(sim) - {daq_session}
            thread = own_thread("sweep", sweeps)
            sweep_setup(module, sim, None)
            breaks(module, sim, own_sessions)
            module.get("*")  # the settings have been applied
            if raised is not None:
                # Nobody asks the module: its thread's end is seen from outside.
                module.execute()
                if raised == LOST:
                    for session in own_sessions:
                        sim.control(cmd="inject", action="close", session=session)
                await_thread_end(thread, "sweep", "the module")
            SESSION_ACTIONS[action](daq, sim, daq_session)
            if action == "disconnect and connect":
                # A disconnect ends every module of the session.
                with pytest.raises(RuntimeError, match=NO_MODULE):
                    module.finished()
                return
            if raised is not None:
                with pytest.raises(RuntimeError, match=raised):
                    module.finished()
                assert module.finished()
                existing_grid_node(module, sim, None)
                module.set("samplecount", 4)
            sweep_run(module, sim, None)
        finally:
            with contextlib.suppress(RuntimeError):
                module.clear()
            del module
            gc.collect()


def test_a_read_of_one_module_never_names_the_failure_of_another():
    with server() as (sim, daq):
        working = daq.sweep()
        sweeps = threads_named("sweep")
        failing = daq.sweep()
        try:
            thread = own_thread("sweep", sweeps)
            for module in (working, failing):
                sweep_setup(module, sim, None)
            fails_on_grid_node(failing, sim, None)
            failing.get("*")
            failing.execute()
            await_thread_end(thread, "sweep", "the failing module")
            sweep_run(working, sim, None)
            with pytest.raises(RuntimeError, match=MISSING_NODE):
                failing.read(True)
        finally:
            for module in (working, failing):
                module.clear()
            del working, failing
            gc.collect()


def test_a_module_whose_thread_ended_takes_subscriptions_for_its_next_execute():
    other = "/dev1234/demods/1/sample"
    with server() as (sim, daq):
        module = daq.sweep()
        try:
            sweep_setup(module, sim, None)
            fails_on_grid_node(module, sim, None)
            assert MISSING_NODE in named_failure(module, lambda: finished_run(module))
            module.unsubscribe(DEMOD)
            module.subscribe(other)
            existing_grid_node(module, sim, None)
            result = finished_run(module)
            assert DEMOD not in result
            [wave] = result[other][-1]
            np.testing.assert_array_equal(wave["grid"], [1000.0, 2000.0, 3000.0, 4000.0])
        finally:
            module.clear()
            del module
            gc.collect()


def test_a_save_after_a_loss_while_idle_is_refused_to_its_caller_and_execute_starts():
    with server() as (sim, daq):
        before = session_ids(sim)
        module = daq.sweep()
        try:
            own_sessions = session_ids(sim) - before
            sweep_setup(module, sim, None)
            sweep_run(module, sim, None)  # the read takes the results: nothing is left to save
            for session in own_sessions:
                sim.control(cmd="inject", action="close", session=session)
            # An idle module meets the loss when it next works.
            assert LOST in named_failure(module, module.execute)
            with pytest.raises(RuntimeError, match="Nothing to save"):
                module.save("after_the_loss")
            sweep_run(module, sim, None)
        finally:
            module.clear()
            del module
            gc.collect()


# The recorder is left out: its name in texts is not the name of its kind.
@pytest.mark.parametrize("kind", [kind for kind in KINDS if kind != "record"])
def test_the_first_execute_after_a_loss_while_idle_names_the_module(kind):
    setup, run = KINDS[kind]
    with server() as (sim, daq), tempfile.TemporaryDirectory() as folder:
        before = session_ids(sim)
        module = getattr(daq, kind)()
        try:
            own_sessions = session_ids(sim) - before
            setup(module, sim, folder)
            if kind == "deviceSettings":
                saved_settings(module, sim, folder)
            module.get("*")  # the settings have been applied on the sound connection
            close_connection(module, sim, folder, own_sessions)
            # The execute meets the loss, or the module's next call does when its thread meets it afterwards.
            assert named_failure(module, module.execute) == "%s of the %s module." % (LOST, kind)
        finally:
            module.clear()
            del module
            gc.collect()
