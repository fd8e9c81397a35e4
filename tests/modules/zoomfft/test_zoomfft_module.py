"""The zoom FFT module "zoomFFT" from Python against the simulated data server, whose demodulator
streams a complex tone of known frequency offset and amplitude. The test steps the server's clock:
every step is one block of 100 samples at 10 kSa/s."""
import contextlib
import gc
import os
import subprocess
import sys
import time

import numpy as np
import pytest

from waiting import wait_until

DEMOD = "/dev1/demods/0/sample"
RATE = 10000.0
AMPLITUDE = 0.25
TONE_BIN = 12  # of the full 1024-point transform


def tone_offset(bins, length):
    return bins * RATE / length


@contextlib.contextmanager
def zoom_fft(*sim_args, stepped=True, offset=tone_offset(TONE_BIN, 1024)):
    import vexal.qvPython as q
    from sim_process import SimProcess

    clock = ("--knob", "stream_interval_ms=0") if stepped else ()
    with SimProcess("--devices", "dev1", "--knob", "tone=%r,%r" % (offset, AMPLITUDE), *clock, *sim_args) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        daq.setDouble("/dev1/demods/0/rate", RATE)
        module = daq.zoomFFT()
        try:
            yield sim, daq, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


def progress(module):
    return float(np.ravel(module.progress())[0])


def blocks_give(sim, blocks, condition, timeout=60.0):
    """Steps the clock by the given number of blocks and waits until the condition holds. The blocks
    are counted out beforehand, never sent while waiting: how long the module takes over a block
    (a loaded machine) changes nothing, and the time-out only bounds a failure."""
    sim.control(cmd="advance", steps=blocks)
    return wait_until(condition, timeout=timeout)


def next_block_gives(sim, module, value):
    """One more block; each refinement step takes one block, so its progress is awaited before the
    next block is sent (blocks sent together may reach the module as one)."""
    return blocks_give(sim, 1, lambda: progress(module) == value)


def spectra(module):
    """The spectra of one read, one per chunk."""
    result = module.read(True)
    if DEMOD not in result:
        return []
    chunks = result[DEMOD]
    assert all(len(chunk) == 1 for chunk in chunks)
    return [chunk[0] for chunk in chunks]


def reference(header, length, clockbase):
    """The complex-mode spectrum of the server's tone over the `length` samples up to the spectrum's
    time stamp, Hann window (symmetric coefficients, listed coherent gain 0.5), negative
    frequencies first and without the Nyquist bin."""
    interval = round(clockbase / RATE)
    ticks = header["timestamp"] - interval * np.arange(length - 1, -1, -1, dtype=np.int64)
    t = ticks.astype(np.float64) / clockbase
    samples = AMPLITUDE * np.exp(2j * np.pi * tone_offset(TONE_BIN, 1024) * t)
    window = 0.5 * (1 - np.cos(2 * np.pi * np.arange(length) / (length - 1)))
    bins = np.fft.fft(window * samples) / (0.5 * length)
    half = length // 2
    values = np.concatenate([bins[half + 1:], bins[:half]])
    grid = np.arange(-(half - 1), half) * (RATE / length)
    return grid, values


def test_refinements_then_full_spectra_with_the_tones_peak():
    with zoom_fft() as (sim, daq, module):
        module.set("device", "dev1")
        module.set("bit", 10)
        module.set("loopcount", 2)
        module.subscribe(DEMOD)
        module.execute()
        assert sim.wait_streamed(DEMOD)
        # A read during refinement returns the spectrum being refined; the next read returns the
        # same measurement further refined, again in one chunk.
        for length in [16, 32, 64, 128, 256, 512]:
            assert next_block_gives(sim, module, length / 1024), length
            [wave] = spectra(module)
            assert wave["samplecount"] == length - 1 and len(wave["r"]) == length - 1
            assert wave["flags"] == 0
            assert wave["resolution"] == RATE / length
        # A full spectrum (no overlap) needs 1024 new samples: the refinements took 600, so the fifth
        # block on gives the first full spectrum, and the eleventh after it the second.
        assert blocks_give(sim, 5, lambda: progress(module) == 1.0)
        assert not module.finished()
        assert blocks_give(sim, 11, module.finished)
        assert progress(module) == 1.0
        clockbase = daq.getDouble("/qv/clockbase")
        waves = spectra(module)
        assert len(waves) == 2  # the first full spectrum was taken by no read
        for wave in waves:
            assert wave["samplecount"] == 1023
            assert (wave["flags"], wave["spectrummode"], wave["window"]) == (8, 0, 1)
            assert (wave["rate"], wave["resolution"], wave["nenbw"], wave["overlap"]) == (RATE, RATE / 1024, 1.5, 0.0)
            grid, values = reference(wave, 1024, clockbase)
            np.testing.assert_allclose(wave["grid"], grid, rtol=0, atol=1e-9)
            np.testing.assert_allclose(wave["x"], values.real, rtol=0, atol=1e-12)
            np.testing.assert_allclose(wave["y"], values.imag, rtol=0, atol=1e-12)
            np.testing.assert_allclose(wave["r"], np.abs(values), rtol=0, atol=1e-12)
            peak = int(np.argmax(wave["r"]))
            assert wave["grid"][peak] == tone_offset(TONE_BIN, 1024)
        assert waves[1]["timestamp"] > waves[0]["timestamp"]


@pytest.mark.parametrize("written, kept", [(1.5, 0.99), (-0.2, 0.0), (0.25, 0.25)])
def test_overlap_is_kept_between_none_and_ninety_nine_percent(written, kept):
    with zoom_fft() as (_, _daq, module):
        module.set("overlap", written)
        assert module.getDouble("overlap") == kept


def test_the_defaults():
    with zoom_fft() as (_, _daq, module):
        assert module.getString("device") == ""
        for name, value in [("bit", 15), ("mode", 0), ("loopcount", 1), ("endless", 0), ("absolute", 0),
                            ("window", 1)]:
            assert module.getInt(name) == value, name
        for name in ["overlap", "settling/time", "settling/tc"]:
            assert module.getDouble(name) == 0.0, name
        assert module.finished() and progress(module) == 0.0


def test_the_end_of_the_loop_is_logged(tmp_path):
    """The log is process-wide: this run has an interpreter of its own."""
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1", "--knob", "tone=%r,%r" % (tone_offset(3, 64), AMPLITUDE)) as sim:
        script = (
            "import time, vexal.qvPython as q\n"
            "d = q.qvDAQServer('127.0.0.1', %d, 6)\n"
            "d.setDebugLogpath(%r)\n"
            "d.setDebugLevel(3)\n"
            "m = d.zoomFFT()\n"
            "m.set('device', 'dev1')\n"
            "m.set('bit', 6)\n"
            "m.subscribe('%s')\n"
            "m.execute()\n"
            "end = time.monotonic() + 60\n"
            "while not m.finished() and time.monotonic() < end:\n"
            "    time.sleep(0.01)\n"
            "assert m.finished()\n"
            "m.clear()\n" % (sim.port, str(tmp_path), DEMOD))
        env = dict(os.environ, PYTHONPATH=os.path.join(os.environ["VEXAL_BUILD_DIR"], "python"))
        result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, env=env)
    assert result.returncode == 0, result.stderr
    text = "".join(p.read_text() for p in tmp_path.rglob("*.log"))
    assert "Finished loop 1 out of 1" in text


# The header fields of a spectrum and its columns, as read() gives them and as a saved file holds them.
SPECTRUM_FIELDS = ["timestamp", "samplecount", "flags", "sampleformat", "spectrummode", "window", "bandwidth",
                   "rate", "center", "resolution", "aliasingreject", "nenbw", "overlap"]
SPECTRUM_COLUMNS = ["grid", "filter", "x", "y", "r"]


def test_an_hdf5_save_holds_every_field_and_column_of_the_spectra_as_read_gives_them(tmp_path):
    import h5py

    with zoom_fft(stepped=False, offset=tone_offset(3, 64)) as (sim, daq, module):
        module.set("device", "dev1")
        module.set("bit", 6)
        module.set("loopcount", 2)
        module.subscribe(DEMOD)
        module.execute()
        wait_until(module.finished)
        waves = spectra(module)
        assert waves
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "hdf5")
        module.save("spectra")
        wait_until(lambda: module.getInt("save/save") == 0)
    [path] = tmp_path.glob("spectra_000/spectra_00000.h5")
    with h5py.File(path, "r") as f:
        groups = [f[name + DEMOD] for name in sorted(f) if DEMOD.lstrip("/") in f[name]]
        assert len(groups) == len(waves)
        for group, wave in zip(groups, waves):
            assert "chunkheader" in group
            for name in SPECTRUM_FIELDS:
                assert group[name].shape == (1,), name
                np.testing.assert_equal(group[name][0], wave[name], err_msg=name)
            for name in SPECTRUM_COLUMNS:
                np.testing.assert_array_equal(group[name][()], np.ravel(wave[name]), err_msg=name)
