"""The multi-device sync module "multiDeviceSyncModule" from Python against the simulated data server:
a DORVIK pair cabled in the listed order synchronised up to monitoring, its oscillator linking, and
its stop."""
import gc

from waiting import wait_until


def test_a_dorvik_pair_synchronises_links_its_oscillators_and_stops():
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev7,dev8", "--device-type", "dev7=DORVIKLI", "--device-type",
                    "dev8=DORVIKLI") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.multiDeviceSyncModule()
        try:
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
        finally:
            module.clear()
            del module, daq
            gc.collect()
