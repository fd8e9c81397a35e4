"""The device settings module "deviceSettings" from Python against the simulated data server: a save
read back by an independent XML reader, a load that writes the saved values back, what a module read
returns after "read", and a save and load of a complex setting with a part that is no finite number."""
import gc
import math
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


NAN, INF = float("nan"), float("inf")
GAIN = "/dev1234/sigouts/0/gain"
# Settings of each kind besides the complex one, as saved and as changed before the load.
OTHERS = [
    ("/dev1234/demods/0/rate", 250.0, 5.0),
    ("/dev1234/qas/0/thresholds/3/level", 4.5, 99.0),
    ("/dev1234/raw/awgs/0/sweeps/0/node", "saved text", "changed"),
    ("/dev1234/qas/0/integration/weights/5/real", {"elementType": 5, "vector": [1.5, -2.0]},
     {"elementType": 5, "vector": [9.0]}),
]


@pytest.mark.parametrize("gain", [(NAN, 0.5), (0.5, NAN), (INF, 1.0), (1.0, -INF), (NAN, NAN), (-INF, INF)],
                         ids=repr)
def test_a_complex_setting_that_is_no_finite_number_is_saved_and_every_other_setting_loaded_back(tmp_path, gain):
    # The file holds "nan", "inf" or "-inf" for the part, as for a plain value; the load leaves the
    # complex setting as it is and writes all the others.
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1234", "--settings-nodes", "20") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.deviceSettings()
        try:
            module.set("device", "dev1234")
            module.set("path", str(tmp_path))
            for path, saved, _ in OTHERS:
                sim.control(cmd="set", path=path, value=saved)
            sim.control(cmd="set", path=GAIN, value=list(gain))
            run(module, "save")
            saved = [sim.control(cmd="get", path=path)["value"] for path, _, _ in OTHERS]
            element = ET.parse(tmp_path / "settings.xml").getroot().find("deviceSettings/nodes/sigouts/ch0/gain")
            for part, value in zip((element.find("real").text, element.find("imag").text), gain):
                if math.isfinite(value):
                    assert float(part) == value
                else:
                    assert part == ("nan" if math.isnan(value) else "inf" if value > 0 else "-inf")

            for path, _, changed in OTHERS:
                sim.control(cmd="set", path=path, value=changed)
            sim.control(cmd="set", path=GAIN, value=[2.0, -3.0])
            run(module, "load")
            assert [sim.control(cmd="get", path=path)["value"] for path, _, _ in OTHERS] == saved
            assert sim.control(cmd="get", path=GAIN)["value"] == [2.0, -3.0]
        finally:
            module.clear()
            del module, daq
            gc.collect()


# One setting of each value type, as saved and as changed before the load; the device refuses the write of
# the setting under test.
REFUSABLE = {
    "double": ("/dev1234/demods/0/rate", 250.0, 5.0),
    "integer": ("/dev1234/demods/0/order", 3, 5),
    "complex": (GAIN, [0.5, 0.25], [2.0, -3.0]),
    "text": ("/dev1234/raw/awgs/0/sweeps/0/node", "saved text", "changed"),
    "vector": ("/dev1234/qas/0/integration/weights/5/real", {"elementType": 5, "vector": [1.5, -2.0]},
               {"elementType": 5, "vector": [9.0]}),
    # switched off while the others are written: refused, it gets back the value it had before the load
    "switched-off feature": ("/dev1234/sigouts/0/autorange", 0, 1),
}
WRITE_REQUESTS = [8, 20, 48, 49, 9, 21, 31]  # plain, synchronous, complex, byte and vector writes
REASON = "Value not accepted in this mode"


def load_and_wait(module, until_raised=False):
    """Runs a load and polls until it has finished and a call after it has answered (or, when `until_raised`,
    until a call raises); the text raised, or None."""
    module.set("command", "load")
    module.execute()
    end = time.monotonic() + 30
    try:
        while module.getInt("finished") != 1 or until_raised:
            assert time.monotonic() < end, "the load did not end"
            time.sleep(0.02)
        module.getInt("finished")
    except RuntimeError as error:
        return str(error)
    return None


def load_with_refusals(tmp_path, refused, throwonerror):
    """Saves the settings of REFUSABLE, changes them all, and loads the file while the device refuses the
    writes of the paths `refused`; the module, the values after the load and what the load raised."""
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1234", "--settings-nodes", "20") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.deviceSettings()
        try:
            module.set("device", "dev1234")
            module.set("path", str(tmp_path))
            for path, saved, _ in REFUSABLE.values():
                sim.control(cmd="set", path=path, value=saved)
            run(module, "save")
            for path, _, changed in REFUSABLE.values():
                sim.control(cmd="set", path=path, value=changed)
            for path in refused:
                sim.control(cmd="fault", on="request", type=WRITE_REQUESTS, path=path, action="error",
                            status=0x8013, text=REASON)
            module.set("throwonerror", throwonerror)
            raised = load_and_wait(module)
            values = {kind: sim.control(cmd="get", path=path)["value"] for kind, (path, _, _) in REFUSABLE.items()}
            return module.getString("errortext"), raised, values
        finally:
            module.clear()
            del module, daq
            gc.collect()


def expected_refusal(tmp_path, kinds):
    return ("Settings file %s was loaded except for the settings the device refused, which keep their values: "
            % (tmp_path / "settings.xml") + ", ".join("'%s' (%s)" % (REFUSABLE[k][0], REASON) for k in kinds))


@pytest.mark.parametrize("kinds", [[kind] for kind in REFUSABLE] + [["double", "complex", "vector"]], ids=str)
def test_settings_the_device_refuses_keep_their_values_and_the_load_names_each_with_its_reason(tmp_path, kinds):
    errortext, raised, values = load_with_refusals(tmp_path, [REFUSABLE[k][0] for k in kinds], throwonerror=2)
    assert raised is None
    # The refused settings come in the order of the writes, the device's order of its nodes.
    head, listed = errortext.split(": ", 1)
    assert head + ": " == expected_refusal(tmp_path, [])
    assert sorted(listed.split(", ")) == sorted("'%s' (%s)" % (REFUSABLE[k][0], REASON) for k in kinds)
    for kind, (path, saved, changed) in REFUSABLE.items():
        assert values[kind] == (changed if kind in kinds else saved), kind


def test_a_refused_setting_is_raised_where_the_modules_calls_raise(tmp_path):
    errortext, raised, values = load_with_refusals(tmp_path, [REFUSABLE["double"][0]], throwonerror=1)
    assert errortext == expected_refusal(tmp_path, ["double"])
    assert raised is not None and expected_refusal(tmp_path, ["double"]) in raised
    assert values["complex"] == REFUSABLE["complex"][1]


def device_file(rate_element):
    """A settings file of dev1234 whose rate element is given, then a threshold level the device lists after it."""
    return (b'<settings>\n<deviceSettings deviceType="BRALOLI" deviceSerial="dev1234"><options/><nodes>\n'
            b'<demods><ch0>' + rate_element + b'</ch0></demods><qas><ch0><thresholds><ch3><level>4.5</level>'
            b'</ch3></thresholds></ch0></qas></nodes></deviceSettings></settings>')


RATE, LEVEL = "/dev1234/demods/0/rate", "/dev1234/qas/0/thresholds/3/level"


@pytest.mark.parametrize("element, message, level", [
    (b'<rate complextype="double"><real>777</real><imag>3</imag></rate>',
     "Settings file {file} was loaded except for the settings the device refused, which keep their values: "
     "'/dev1234/demods/0/rate' (the settings file gives this real setting as complex)", 4.5),
    (b"<rate>77\xb97</rate>",
     "Error loading settings: {file}(3): The value '77\\xb97' of the setting '/dev1234/demods/0/rate' is not a "
     "number", 99.0),
], ids=["complex for a real setting", "a byte that is no UTF-8"])
@pytest.mark.parametrize("throwonerror", [1, 2])
def test_a_hostile_value_is_refused_by_name_in_readable_texts(tmp_path, element, message, level, throwonerror):
    import vexal.qvPython as q
    from sim_process import SimProcess

    (tmp_path / "settings.xml").write_bytes(device_file(element))
    message = message.format(file=tmp_path / "settings.xml")
    with SimProcess("--devices", "dev1234", "--settings-nodes", "20") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.deviceSettings()
        try:
            sim.control(cmd="set", path=RATE, value=250.0)
            sim.control(cmd="set", path=LEVEL, value=99.0)
            module.set("device", "dev1234")
            module.set("path", str(tmp_path))
            module.set("throwonerror", throwonerror)
            raised = load_and_wait(module, until_raised=throwonerror == 1)
            if throwonerror == 1:
                assert raised == message
            else:
                assert raised is None and module.getString("errortext") == message
            assert sim.control(cmd="get", path=RATE)["value"] == 250.0
            assert sim.control(cmd="get", path=LEVEL)["value"] == level
        finally:
            module.clear()
            del module, daq
            gc.collect()


# How long a clear waits for a module's thread that does not end (its data server does not answer).
JOIN_TIME_OUT = 10.0


def test_a_clear_of_a_module_whose_data_server_stalls_waits_for_its_thread_once(tmp_path):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1234") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.deviceSettings()
        # The module's own session came after the one of the test's session object.
        own = max(entry["id"] for entry in sim.control(cmd="sessions")["sessions"])
        try:
            module.set("device", "dev1234")
            module.set("path", str(tmp_path))
            module.set("filename", "stalled")
            # The save's sync waits for its reply (a minute) on a server that no longer answers.
            sim.control(cmd="fault", on="request", type=26, session=own, action="stall", ms=600000)
            module.set("command", "save")
            module.execute()
            assert sim.control(cmd="wait_requests", kind="fault", session=own, count=1, timeout_ms=60000)["matched"]
            began = time.monotonic()
            module.clear()
            took = time.monotonic() - began
        finally:
            sim.control(cmd="inject", action="resume", session=own)
            del module, daq
            gc.collect()
        assert took < 1.5 * JOIN_TIME_OUT, took
