"""The precompensation advisor "precompensationAdvisor" from Python against the simulated data server:
its waves after creation, a stage's effect on the forward and backward waves, the device's sample
clock and an AWG waveform loaded through its descriptors."""
import contextlib
import gc
import json

import numpy as np
import pytest

from waiting import wait_until

FS = 2.4e9


@contextlib.contextmanager
def advisor():
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.precompensationAdvisor()
        try:
            yield sim, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


_latest = {}


def waves(module):
    """The result waves as last read: a read returns only the waves that changed since the one before."""
    seen = _latest.setdefault(id(module), {})
    result = module.read(True)
    for name in ("initialwave", "forwardwave", "backwardwave"):
        if "/wave/output/" + name in result:
            seen[name] = result["/wave/output/" + name][0]
    return seen


def test_created_advisor_holds_the_step_in_every_wave():
    with advisor() as (sim, module):
        w = waves(module)
        grid = w["initialwave"]["grid"]
        assert len(grid) == 1500 and grid[0] == -96 / FS
        assert np.allclose(np.diff(grid), 1 / FS, rtol=1e-6)
        assert np.array_equal(w["initialwave"]["x"], (np.arange(1500) > 96).astype(float))
        for name in ("forwardwave", "backwardwave"):
            assert np.array_equal(w[name]["x"], w["initialwave"]["x"])
        assert module.getDouble("latency/value") == 0.0


def test_an_exponential_stage_and_its_inverse():
    with advisor() as (sim, module):
        module.set("exponentials/0/amplitude", 0.2)
        module.set("exponentials/0/timeconstant", 2e-8)
        module.set("exponentials/0/enable", 1)
        wait_until(lambda: module.getDouble("latency/value") == (88 + 72) / FS, "no latency")
        w = waves(module)
        step = w["initialwave"]["x"]
        forward, backward = w["forwardwave"]["x"], w["backwardwave"]["x"]
        # The forward wave steps below the input and settles at it; the backward wave overshoots.
        assert 0 < forward[97] < 1 and forward[-1] == pytest.approx(1.0, abs=1e-6)
        assert backward[97] > 1 and backward[-1] == pytest.approx(1.0, abs=1e-3)
        assert np.array_equal(forward[:97], step[:97])


def test_follows_the_sample_clock_and_loads_an_awg_wave():
    with advisor() as (sim, module):
        module.set("device", "dev1")
        sim.control(cmd="set", path="/dev1/system/clocks/sampleclock/freq", value=2e9)
        wait_until(lambda: module.getDouble("samplingfreq") == 2e9, "sample clock not followed")
        words = np.array([1000, -1000, 32767, -32767], dtype=np.int16)
        sim.control(cmd="set", path="/dev1/awgs/0/waveform/waves/0",
                    value={"elementType": 1, "vector": words.view(np.uint16).tolist()})
        text = json.dumps({"waveforms": [{"channels": "1", "length": "4", "marker_bits": "0"}]})
        sim.control(cmd="set", path="/dev1/awgs/0/waveform/descriptors",
                    value={"elementType": 6, "vector": list(text.encode())})
        module.set("wave/input/source", 2)
        wait_until(lambda: len(waves(module)["initialwave"]["x"]) == 4, "no AWG wave")
        w = waves(module)["initialwave"]
        assert np.array_equal(w["x"], words / 32767.0)
        assert np.allclose(w["grid"], np.arange(4) / 2e9)
        assert module.getInt("wave/input/length") == 200
