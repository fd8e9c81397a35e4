"""A start that failed leaves nothing behind: for every module kind whose execute() can fail at once (the
device left empty or misspelt), the module, once the device is right, runs exactly as a new module set up
the same way does, with the same settings and results of the same shape."""
import contextlib
import gc
import os
import tempfile

import numpy as np
import pytest

from test_module_recovery import finished_run
from waiting import wait_until

DEMOD = "/dev1234/demods/0/sample"
GRID = [1000.0, 2000.0, 3000.0, 4000.0, 5000.0]


@contextlib.contextmanager
def server(*arguments):
    import vexal.qvPython as q
    from sim_process import SimProcess

    # Settings take effect on the samples 3 ms after they were written, as on an instrument.
    with SimProcess("--devices", "dev1234", "--knob", "settle_delay=0.003", *arguments) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        try:
            yield sim, daq
        finally:
            del daq
            gc.collect()


# Each kind: the parameter that names the device, the settings and subscriptions of a run, and what of a
# run's results is the same for every module that runs with these settings.

def sweep_setup(module, sim, folder):
    module.set("start", GRID[0])
    module.set("stop", GRID[-1])
    module.set("samplecount", len(GRID))
    module.set("averaging/sample", 5)
    module.subscribe(DEMOD)


def sweep_result(module, sim):
    [wave] = finished_run(module)[DEMOD][-1]
    # Every point waited for its setting to settle and averaged the samples it asked for.
    return {"grid": list(wave["grid"]), "frequency": list(wave["frequency"]),
            "averaged": [bool(count >= 5) for count in wave["count"]]}


def zoom_setup(module, sim, folder):
    module.set("bit", 6)
    module.subscribe(DEMOD)


def zoom_result(module, sim):
    [wave] = finished_run(module)[DEMOD][-1]
    return {"grid": list(wave["grid"])}


def record_setup(module, sim, folder):
    module.set("trigger/buffersize", 0.3)
    module.set("trigger/0/triggernode", DEMOD + ".x")
    module.set("trigger/0/holdoff/time", 0.05)
    module.set("trigger/0/count", 2)
    module.subscribe(DEMOD)


def record_result(module, sim):
    frames = finished_run(module)[DEMOD]
    return {"frames": len(frames)}


def daq_setup(module, sim, folder):
    module.set("type", 0)
    module.set("grid/cols", 20)
    module.set("grid/rows", 2)
    module.set("duration", 0.02)
    module.subscribe(DEMOD + ".r")


def daq_result(module, sim):
    [grid] = finished_run(module)[DEMOD + ".r"]
    return {"shape": grid["value"].shape, "finite": bool(np.all(np.isfinite(grid["value"])))}


def settings_setup(module, sim, folder):
    module.set("path", folder)
    module.set("command", "save")


def settings_result(module, sim):
    file = os.path.join(module.getString("path"), module.getString("filename") + ".xml")
    if os.path.exists(file):
        os.remove(file)
    finished_run(module)
    with open(file) as saved:
        return {"errortext": module.getString("errortext"), "nodes": saved.read().count("\n")}


def awg_setup(module, sim, folder):
    module.set("directory", folder)


def awg_result(module, sim):
    module.execute()
    module.set("compiler/sourcestring", "wave w = ones(64);\nplayWave(1, w);\n")
    wait_until(lambda: module.getString("compiler/sourcestring") == "" and module.getInt("elf/status") in (0, 1),
               "the program was not compiled and uploaded")
    return {"status": module.getString("compiler/statusstring"), "elf": module.getInt("elf/status")}


def precomp_setup(module, sim, folder):
    pass


def precomp_result(module, sim):
    module.execute()
    clock = sim.control(cmd="get", path="/dev1234/system/clocks/sampleclock/freq")["value"]
    wait_until(lambda: module.getDouble("samplingfreq") == clock, "the sample clock was not followed")
    return {"samplingfreq": clock, "latency": module.getDouble("latency/value")}


def impedance_setup(module, sim, folder):
    module.set("path", folder)
    module.set("filename", "user")
    sim.control(cmd="set", path="/dev1234/system/impedance/calib/user/data",
                value={"elementType": 0, "vector": [123, 125]})
    sim.control(cmd="set", path="/dev1234/system/impedance/calib/user/valid", value=1)


def impedance_result(module, sim):
    module.execute()
    saved = os.path.join(module.getString("path"), "user.cal")
    if os.path.exists(saved):
        os.remove(saved)
    module.set("save", 1)
    wait_until(lambda: module.getInt("save") == 0, "the compensation was not saved")
    with open(saved, "rb") as file:
        return {"message": module.getString("message"), "saved": file.read()}


# The samples: x follows the oscillator frequency (x = 1e-6 f), or a 10 Hz tone whose rising zero
# crossings trigger the recorder.
LINEAR = ("--knob", "response=linear")
TONE = ("--knob", "tone=10.0,1.0")
# An instrument with impedance compensation.
CIMRA = ("--device-type", "dev1234=CIMRALI")
KINDS = {
    "sweep": ("device", LINEAR, sweep_setup, sweep_result),
    "zoomFFT": ("device", LINEAR, zoom_setup, zoom_result),
    "record": ("trigger/device", TONE, record_setup, record_result),
    "dataAcquisitionModule": ("device", LINEAR, daq_setup, daq_result),
    "deviceSettings": ("device", LINEAR, settings_setup, settings_result),
    "awgModule": ("device", LINEAR, awg_setup, awg_result),
    "precompensationAdvisor": ("device", LINEAR, precomp_setup, precomp_result),
    "impedanceModule": ("device", CIMRA, impedance_setup, impedance_result),
}
# The device texts with which execute() fails at once, for each kind.
FAILING = [("sweep", ""), ("sweep", "dev9999"), ("zoomFFT", "dev9999"), ("record", "dev9999"),
           ("dataAcquisitionModule", "dev9999"), ("deviceSettings", ""), ("awgModule", "dev9999"),
           ("precompensationAdvisor", "dev9999"), ("impedanceModule", "dev9999")]
# Parameters that tell of the run itself rather than of the settings.
RUN_STATE = {"/remainingtime", "/triggered", "/trigger/triggered", "/finished", "/progress", "/errortext"}


def plain(value):
    """A value of a get as lists, dicts and numbers, to be compared."""
    if isinstance(value, dict):
        return {key: plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    if isinstance(value, np.ndarray):
        return plain(value.tolist())
    return value


def settings_of(module):
    return {path: plain(value) for path, value in module.get("*", True).items()
            if path not in RUN_STATE and not path.endswith("/savedirectory")}


@pytest.mark.parametrize("kind, device", FAILING)
def test_a_failed_start_leaves_the_module_as_a_new_one(kind, device):
    device_parameter, arguments, setup, result = KINDS[kind]
    with server(*arguments) as (sim, daq), tempfile.TemporaryDirectory() as folder:
        fresh, failed = getattr(daq, kind)(), getattr(daq, kind)()
        try:
            for module in (fresh, failed):
                module.set(device_parameter, "dev1234")
                setup(module, sim, folder)
            expected = [result(fresh, sim), result(fresh, sim)]

            failed.set(device_parameter, device)
            with pytest.raises(RuntimeError):
                failed.execute()
            failed.set(device_parameter, "dev1234")
            assert [result(failed, sim), result(failed, sim)] == expected
            assert settings_of(failed) == settings_of(fresh)
        finally:
            for module in (fresh, failed):
                module.clear()
            del fresh, failed
            gc.collect()
