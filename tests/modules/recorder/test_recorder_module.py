"""The recorder from Python against the simulated data server: created as "record" (the client name is
"Python"), also through the deprecated call with duration and flags, and recording frames around the
rising zero crossings of demodulator 0's x, a 10 Hz tone at 10 kSa/s. The test steps the server's
clock: one step is 10 ms of device time."""
import contextlib
import gc
import json
import time
import warnings

import numpy as np
import pytest

from waiting import wait_until

DEMOD = "/dev1/demods/0/sample"
CLOCK_START = 600_000_000_000
SAMPLE_TICKS = 6000
PERIOD_TICKS = 6_000_000


@contextlib.contextmanager
def server():
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1", "--knob", "tone=10.0,1.0", "--knob", "stream_interval_ms=0",
                    "--clock-start", str(CLOCK_START)) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        daq.setDouble("/dev1/demods/0/rate", 10000.0)
        try:
            yield sim, daq
        finally:
            del daq
            gc.collect()


def configure(module, count):
    module.set("trigger/device", "dev1")
    module.set("trigger/buffersize", 0.3)
    module.set("trigger/0/triggernode", DEMOD + ".x")
    module.set("trigger/0/type", 1)
    module.set("trigger/0/level", 0.0)
    module.set("trigger/0/holdoff/time", 0.05)
    module.set("trigger/0/count", count)
    module.subscribe(DEMOD)


def frames(module):
    result = module.read(True)
    return result.get(DEMOD, [])


def test_record_makes_the_recorder_whose_parameters_are_under_trigger():
    with server() as (_, daq):
        module = daq.record()
        assert type(module).__name__ == "RecorderModule"
        assert module.getDouble("trigger/buffersize") == 1.0
        assert module.getInt("trigger/flags") == 1
        assert module.getString("trigger/save/filename") == "trigger"
        assert not hasattr(daq, "trigger")
        module.clear()


def deprecated_record(daq):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return daq.record(1.0, 500)


@pytest.mark.parametrize("make", [lambda daq: daq.record(), deprecated_record], ids=["record()", "record(1.0, 500)"])
def test_the_recorder_names_itself_record_in_its_texts_and_its_parameters_stay_under_trigger(make):
    with server() as (_, daq):
        module = make(daq)
        try:
            with pytest.raises(RuntimeError) as raised:
                module.save("named")
            assert str(raised.value) == (
                "Nothing to save: the record module holds no results (a read takes the results of a finished "
                "measurement).")
            with pytest.raises(RuntimeError) as raised:
                module.subscribe("/dev1/demods/0/rate")
            assert str(raised.value).startswith("Subscription to /dev1/demods/0/rate rejected by the record module: ")
            # A parameter is named by its path.
            module.set("trigger/save/csvseparator", ".")
            with pytest.raises(RuntimeError) as raised:
                module.getString("trigger/save/csvseparator")
            assert str(raised.value).startswith("Module parameter trigger/save/csvseparator refuses '.'")
            assert "trigger/buffersize" in module.listNodes("trigger/*", 0)
            assert list(json.loads(module.listNodesJSON("trigger/buffersize"))) == ["trigger/buffersize"]
        finally:
            module.clear()


@pytest.mark.parametrize("args, buffersize, flags", [((1.0, 500), 1.0, 1), ((2.5, 500, 8), 2.5, 8),
                                                     ((0.2, 500, 2), 1.0, 2)])
def test_deprecated_record_takes_duration_and_flags(args, buffersize, flags):
    with server() as (_, daq):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            module = daq.record(*args)
        assert any(issubclass(w.category, DeprecationWarning) and "deprecated" in str(w.message) for w in caught)
        assert module.getDouble("trigger/buffersize") == buffersize
        assert module.getInt("trigger/flags") == flags
        module.clear()


def test_deprecated_record_documents_its_arguments():
    import vexal.qvPython as q

    assert "DEPRECATED, use record() without arguments.\n    duration_s:" in q.qvDAQServer.record.__doc__


def test_frames_around_each_trigger_until_count():
    with server() as (sim, daq):
        module = daq.record()
        configure(module, 3)
        module.execute()
        assert sim.wait_streamed(DEMOD)
        sim.control(cmd="advance", steps=60)
        wait_until(module.finished, timeout=60.0)
        assert module.progress()[0] == 1.0
        chunks = frames(module)
        assert len(chunks) == 3
        for chunk in chunks:
            ts = np.asarray(chunk["timestamp"], dtype=np.uint64)
            assert np.all(np.diff(ts) == SAMPLE_TICKS)
            # From 1 ms before the crossing for 10 ms: 100 intervals and one sample beyond each end.
            assert len(ts) in (101, 102, 103)
            crossing = int(ts[0]) + 60_000
            assert abs(crossing % PERIOD_TICKS - 0.75 * PERIOD_TICKS) <= 2 * SAMPLE_TICKS
        module.clear()


def test_grid_rows_and_an_open_grid_that_reads_keep():
    with server() as (sim, daq):
        module = daq.record()
        configure(module, 2)
        module.set("trigger/0/grid/mode", 1)
        module.set("trigger/0/grid/rows", 4)
        module.set("trigger/0/grid/cols", 16)
        module.execute()
        assert sim.wait_streamed(DEMOD)
        sim.control(cmd="advance", steps=30)  # three rows
        wait_until(lambda: module.progress()[0] == 0.375, timeout=60.0)
        first = frames(module)
        assert len(first) == 1 and np.asarray(first[0]["timestamp"]).shape == (4, 16)
        again = frames(module)
        assert len(again) == 1, "the open grid stays with the module"
        sim.control(cmd="advance", steps=20)  # the fourth row, and the fifth trigger starts the next grid
        wait_until(lambda: module.progress()[0] >= 0.5, timeout=60.0)
        grids = frames(module)
        assert len(grids) == 2
        module.clear()
