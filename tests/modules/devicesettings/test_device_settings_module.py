"""The device settings module "deviceSettings" from Python against the simulated data server: a save
read back by an independent XML reader, a load that writes the saved values back, and what a module
read returns after "read"."""
import gc
import time
import xml.etree.ElementTree as ET

import pytest


def run(module, command):
    module.set("command", command)
    module.execute()
    end = time.monotonic() + 30
    while module.getInt("finished") != 1:
        assert time.monotonic() < end, command + " did not finish"
        time.sleep(0.02)
    assert module.getString("errortext") == ""


def test_save_load_and_read(tmp_path):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1234", "--settings-nodes", "3") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.deviceSettings()
        try:
            module.set("device", "dev1234")
            module.set("path", str(tmp_path))
            module.set("filename", "python")
            run(module, "save")
            root = ET.parse(tmp_path / "python.xml").getroot()
            assert root.tag == "settings" and root.get("format") == "6"
            element = root.find("deviceSettings")
            assert element.get("deviceSerial") == "dev1234" and element.get("deviceType") == "BRALOLI"
            assert [o.text for o in element.find("options")] == ["MF", "PID"]
            nodes = element.find("nodes")
            assert nodes.find("qas/ch0/thresholds/ch2/level").text == "1"
            weights = nodes.find("qas/ch0/integration/weights/ch5/real")
            assert weights.get("vectortype") == "double"
            assert [float(v) for v in weights.text.split(",")] == [0.1, 1.0 / 3.0, 1674.107177734375]

            sim.control(cmd="set", path="/dev1234/qas/0/thresholds/2/level", value=-7.0)
            run(module, "load")
            assert sim.control(cmd="get", path="/dev1234/qas/0/thresholds/2/level")["value"] == 1.0

            run(module, "read")
            result = module.read(True)
            assert "/dev1234/qas/0/thresholds/2/level" in result
            assert "/dev1234/qas/0/thresholds/2/level" not in module.read(True)
        finally:
            module.clear()
            del module, daq
            gc.collect()


def test_deprecated_form_with_a_time_out():
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1234") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        with pytest.warns(DeprecationWarning):
            module = daq.deviceSettings(500)
        try:
            assert type(module).__name__ == "DeviceSettingsModule"
            assert module.getString("filename") == "settings"
            assert module.getInt("throwonerror") == 1
        finally:
            module.clear()
            del module, daq
            gc.collect()
