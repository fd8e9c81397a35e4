"""The scope module "scopeModule" from Python against the simulated data server, which sends scope
shots and quantum-analyzer scope records on request."""
import contextlib
import gc
import time

import numpy as np

WAVE = "/dev1/scopes/0/wave"


@contextlib.contextmanager
def scope_module(level=6):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, level)
        module = daq.scopeModule()
        try:
            yield sim, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


def wait_until(condition, timeout=20.0):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


def records(module):
    return module.read(True).get(WAVE, [])


def ramp(count, channel=0, channels=1):
    """The simulated server's 16-bit samples of one channel of a shot."""
    i = np.arange(count * channels, dtype=np.int64)
    return (((i * 13 + channel * 1000) % 65536) - 32768)[channel::channels]


def test_defaults_and_the_range_rule():
    with scope_module() as (sim, module):
        defaults = {"historylength": 100, "clearhistory": 0, "records": 0, "error": 0, "mode": 1,
                    "lastreplace": 0, "averager/weight": 10, "averager/restart": 0,
                    "averager/resamplingmode": 0, "fft/window": 0, "fft/power": 0, "fft/spectraldensity": 0}
        for name, value in defaults.items():
            assert module.getInt(name) == value, name
        assert module.getDouble("externalscaling") == 1.0
        module.set("mode", 3)
        module.set("mode", 4)
        assert module.getInt("mode") == 3
        module.set("fft/window", "hann")
        assert module.getInt("fft/window") == 1


def test_a_shot_passes_through_unchanged():
    with scope_module() as (sim, module):
        module.set("mode", 0)
        module.subscribe(WAVE)
        module.execute()
        sim.control(cmd="scope_shot", path=WAVE, length=512, dwords=64, sequence=3)
        assert wait_until(lambda: module.getInt("records") == 1)
        [record] = records(module)
        assert record["totalsamples"] == 512 and record["sequencenumber"] == 3
        np.testing.assert_array_equal(np.ravel(record["wave"])[:512], ramp(512))
        assert records(module) == []


def test_two_channels_are_averaged_over_records():
    with scope_module() as (sim, module):
        module.set("averager/weight", 3)
        module.subscribe(WAVE)
        module.execute()
        for sequence in (1, 2):
            sim.control(cmd="scope_shot", path=WAVE, encoding=6, channels=3, length=32, dwords=16,
                        total_segments=1, sequence=sequence, gain0=1.0, gain1=2.0)
            assert wait_until(lambda: module.getInt("records") == sequence)
        last = records(module)[-1]
        wave = np.asarray(last["wave"], dtype=np.float64).reshape(2, 32)
        # Equal shots average to themselves.
        np.testing.assert_allclose(wave[0], ramp(32, 0, 2) / 32768.0, rtol=1e-6)
        np.testing.assert_allclose(wave[1], ramp(32, 1, 2) * 2.0 / 32768.0, rtol=1e-6)
        assert list(last["channelmath"][:2]) == [1, 1]


def test_quantum_analyzer_spectrum_of_a_constant_signal():
    with scope_module() as (sim, module):
        module.set("mode", 3)
        module.subscribe(WAVE)
        module.execute()
        sim.control(cmd="scope_vector", path=WAVE, pairs=[[1000, 0]] * 8, segments=1, scaling=0.001)
        assert wait_until(lambda: module.getInt("records") == 1)
        [record] = records(module)
        spectrum = np.ravel(record["wave"])[:8]
        expected = np.zeros(8)
        expected[4] = 1.0  # 0 Hz sits in the middle of the two-sided spectrum
        np.testing.assert_allclose(spectrum, expected, atol=1e-6)
        assert list(record["channelenable"]) == [0, 0, 1, 0]
