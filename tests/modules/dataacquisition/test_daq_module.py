"""The data acquisition module "dataAcquisitionModule" from Python against the simulated data server.
The server streams in real time (10 samples at 1 kSa/s every 10 ms), as the module expects of an
instrument: it refreshes on its own wall-clock schedule and keeps the data and continuous triggers of
a few refresh periods only."""
import contextlib
import gc
import time

import numpy as np
import pytest

from waiting import wait_until

DEMOD = "/dev1/demods/0/sample"
RATE = 1000.0
TICKS = 60000  # per sample at 1 kSa/s of the 60 MHz clock
AMPLITUDE = 0.5
PERIOD = 0.2  # of the square wave: rising edges every 12e6 ticks


@contextlib.contextmanager
def acquisition(*knobs):
    import vexal.qvPython as q
    from sim_process import SimProcess

    args = ["--devices", "dev1"]
    for knob in knobs:
        args += ["--knob", knob]
    with SimProcess(*args) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        daq.setDouble("/dev1/demods/0/rate", RATE)
        module = daq.dataAcquisitionModule()
        module.set("device", "dev1")
        try:
            yield sim, daq, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


def grids(result, key):
    return result.get(key, [])


def test_continuous_mode_gives_grids_of_rows_and_columns():
    with acquisition() as (_sim, _daq, module):
        module.set("type", 0)
        module.set("grid/cols", 40)
        module.set("grid/rows", 3)
        module.set("duration", 0.04)
        module.set("count", 2)
        module.subscribe(DEMOD + ".x")
        module.subscribe(DEMOD + ".r.avg")
        module.execute()
        wait_until(module.finished)
        result = module.read(True)
        for key in (DEMOD + ".x", DEMOD + ".r.avg"):
            chunks = grids(result, key)
            assert len(chunks) == 2, key
            for number, chunk in enumerate(chunks):
                assert chunk["value"].shape == (3, 40)
                assert chunk["timestamp"].shape == (3, 40)
                header = chunk["header"]
                assert header["gridrows"][0] == 3 and header["gridcols"][0] == 40
                assert header["flags"][0] & 1 == 1
                assert header["triggernumber"][0] == number
                assert header["gridcoldelta"][0] == pytest.approx(0.001)
                # The delay of -1 ms is one column before the trigger.
                assert header["gridcoloffset"][0] == pytest.approx(-0.001)
                np.testing.assert_array_equal(np.diff(chunk["timestamp"], axis=1), TICKS)
                assert not np.isnan(chunk["value"]).any()
        assert module.progress()[0] == 1.0


def test_edge_trigger_gives_frames_at_the_known_crossings():
    with acquisition("square=%r,%r" % (PERIOD, AMPLITUDE)) as (_sim, _daq, module):
        module.set("type", 1)
        module.set("triggernode", DEMOD + ".x")
        module.set("level", 0.0)
        module.set("holdoff/time", 0.05)
        module.set("grid/cols", 50)
        module.set("duration", 0.05)
        module.set("delay", -0.01)
        module.set("count", 3)
        module.subscribe(DEMOD + ".x")
        module.execute()
        wait_until(module.finished)
        chunks = grids(module.read(True), DEMOD + ".x")
        assert len(chunks) == 3
        edges = []
        for chunk in chunks:
            ts = chunk["timestamp"][0]
            values = chunk["value"][0]
            np.testing.assert_array_equal(np.diff(ts), TICKS)
            # Ten columns before the edge (the delay), then the high half of the square wave.
            np.testing.assert_array_equal(values[:10], -AMPLITUDE)
            np.testing.assert_array_equal(values[10:], AMPLITUDE)
            edge = int(ts[10])
            assert edge % int(PERIOD * 60e6) == 0
            edges.append(edge)
            assert chunk["header"]["gridcoloffset"][0] == pytest.approx(-0.01)
        assert np.all(np.diff(edges) == int(PERIOD * 60e6))
        assert module.getInt("triggered") in (0, 1)


def test_history_is_bounded_by_historylength():
    with acquisition() as (_sim, _daq, module):
        module.set("type", 0)
        module.set("grid/cols", 10)
        module.set("duration", 0.01)
        module.set("historylength", 2)
        module.set("count", 5)
        module.subscribe(DEMOD + ".y")
        module.execute()
        wait_until(module.finished)
        chunks = grids(module.read(True), DEMOD + ".y")
        assert len(chunks) == 2
        numbers = [c["header"]["triggernumber"][0] for c in chunks]
        assert numbers == [3, 4]


def test_findlevel_writes_level_and_hysteresis_back():
    with acquisition("square=%r,%r" % (PERIOD, AMPLITUDE)) as (_sim, _daq, module):
        module.set("type", 1)
        module.set("triggernode", DEMOD + ".x")
        module.set("level", 0.3)
        module.set("findlevel", 1)
        module.set("endless", 1)
        module.subscribe(DEMOD + ".x")
        module.execute()
        wait_until(lambda: module.getInt("findlevel") == 0)
        level = module.getDouble("level")
        assert -AMPLITUDE < level < AMPLITUDE and level != 0.3
        assert module.getDouble("hysteresis") >= 0.0


def test_spectrum_grids_carry_their_header_fields_and_flags():
    offset = 3 * 1000.0 / 64
    with acquisition("tone=%r,%r" % (offset, 0.25)) as (_sim, daq, module):
        module.set("type", 0)
        module.set("spectrum/enable", 1)
        module.set("spectrum/frequencyspan", RATE)
        module.set("grid/cols", 64)
        module.set("duration", 0.064)
        module.set("count", 1)
        module.subscribe(DEMOD + ".xiy.fft.abs")
        module.execute()
        wait_until(module.finished)
        [chunk] = grids(module.read(True), DEMOD + ".xiy.fft.abs")
        header = chunk["header"]
        assert header["gridcols"][0] == 63
        flags = header["flags"][0]
        assert flags & 0x40 and flags & 0x80 and flags & 0x100 and flags & 1
        assert header["gridcoldelta"][0] == pytest.approx(RATE / 64)
        assert header["gridcoloffset"][0] == pytest.approx(-31 * RATE / 64)
        assert header["nenbw"][0] == pytest.approx(1.5)
        assert header["bandwidth"][0] > 0
        values = chunk["value"][0]
        peak = int(np.argmax(values))
        assert header["gridcoloffset"][0] + peak * header["gridcoldelta"][0] == pytest.approx(offset)
        # numpy's spectrum of the tone through the Hann window (symmetric table, listed coherent gain
        # 0.5); magnitudes do not depend on the tone's phase at the first column.
        n = 64
        window = 0.5 * (1 - np.cos(2 * np.pi * np.arange(n) / (n - 1)))
        tone = 0.25 * np.exp(2j * np.pi * 3 * np.arange(n) / n)
        bins = np.abs(np.fft.fft(window * tone)) / (0.5 * n)
        np.testing.assert_allclose(values, np.concatenate([bins[n // 2 + 1:], bins[:n // 2]]), rtol=0, atol=1e-12)
        # The module forced the demodulator's rate to the span.
        assert daq.getDouble("/dev1/demods/0/rate") == RATE


def test_a_setting_change_restarts_the_grids():
    with acquisition() as (_sim, _daq, module):
        module.set("type", 0)
        module.set("grid/cols", 20)
        module.set("duration", 0.02)
        module.set("endless", 1)
        module.subscribe(DEMOD + ".x")
        module.execute()
        wait_until(lambda: len(grids(module.read(True), DEMOD + ".x")) > 0)
        module.set("grid/cols", 30)
        seen = []

        def new_grids():
            seen.extend(grids(module.read(True), DEMOD + ".x"))
            return any(c["header"]["gridcols"][0] == 30 for c in seen)

        wait_until(new_grids)
        fresh = [c for c in seen if c["header"]["gridcols"][0] == 30]
        assert fresh[0]["header"]["triggernumber"][0] == 0


def test_reads_of_a_finished_module_return_at_once():
    with acquisition() as (_sim, _daq, module):
        module.set("type", 0)
        module.subscribe(DEMOD + ".x")
        module.execute()
        module.finish()
        assert module.finished()
        start = time.monotonic()
        module.read(True)
        assert time.monotonic() - start < 1.0


def test_defaults_and_flags_from_python():
    with acquisition() as (_sim, _daq, module):
        assert module.getInt("grid/mode") == 4
        assert module.getInt("buffercount") == 2
        module.set("flags", 1)
        assert module.getInt("flags") == 9
