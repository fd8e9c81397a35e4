"""The multi-device sync module "multiDeviceSyncModule" from Python against the simulated data server:
a DORVIK pair cabled in the listed order synchronised up to monitoring, its oscillator linking, and
its stop, and a module that says it has no group."""
import contextlib
import gc

from waiting import wait_until


@contextlib.contextmanager
def dorvik_pair():
    """The module on a server with a DORVIK pair, cabled in the listed order."""
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev7,dev8", "--device-type", "dev7=DORVIKLI", "--device-type",
                    "dev8=DORVIKLI") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.multiDeviceSyncModule()
        try:
            yield module
        finally:
            module.clear()
            del module, daq
            gc.collect()


def test_a_dorvik_pair_synchronises_links_its_oscillators_and_stops():
    import vexal.qvPython as q

    with dorvik_pair() as module:
        assert isinstance(module, q.MultiDeviceSyncModule)
        module.set("group", 2)
        module.set("devices", "dev7,dev8")
        module.execute()
        module.set("start", 1)
        wait_until(lambda: module.getInt("status") == 2, "monitoring")
        assert module.getString("message") == "Synchronization done. Monitoring..."
        module.set("phasesync", 1)
        wait_until(lambda: module.getInt("phasesync") == 0, "oscillator linking")
        assert module.getString("message") == "Osc phase sync done.\nMonitoring..."
        module.set("start", 0)
        wait_until(lambda: module.getInt("status") == 0, "stop")
        assert module.getString("message") == ""


NO_GROUP = "Error: No group is set: set group to the number of a synchronisation group (0 or more)."


def test_without_a_group_the_module_says_so_and_starts_once_a_group_is_set():
    with dorvik_pair() as module:
        module.set("devices", "dev7,dev8")
        module.execute()
        module.set("start", 1)
        # The group keeps its initial -1: the module's thread goes on, says what is missing and does not start.
        wait_until(lambda: module.getString("message") == NO_GROUP and module.getInt("start") == 0,
                   "the message of a missing group")
        assert module.getInt("status") == -1
        assert not module.finished()
        module.set("group", 2)
        assert module.getString("message") == ""
        assert module.getInt("status") == 0
        module.set("start", 1)
        wait_until(lambda: module.getInt("status") == 2, "monitoring")
