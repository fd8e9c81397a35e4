"""The FFT windows and the zoom FFT calculation against independent numpy computations."""
import json
import math
import os
import pathlib
import subprocess

import numpy as np
import pytest

TOOL = pathlib.Path(os.environ["VEXAL_BUILD_DIR"]) / "tests" / "fft" / "fft_reference_tool"

DEMOD = np.dtype([('timestamp', '<u8'), ('x', '<f8'), ('y', '<f8'), ('frequency', '<f8'), ('phase', '<f8'),
                  ('dio', '<u4'), ('trigger', '<u4'), ('auxin0', '<f8'), ('auxin1', '<f8')])

# Window code -> (coherent gain, ENBW) as the window table lists them.
CONSTANTS = {0: (1.0, 1.0), 1: (0.5, 1.5), 2: (0.54, 1.36282579), 3: (0.35875, 2.00435295),
             4: (0.21557895, 3.77024645), 16: (1.71828183, 1.08197671), 17: (0.63661977, 1.23370055),
             18: (0.5, 1.5)}

TWO_PI, FOUR_PI, SIX_PI, EIGHT_PI, HALF_PI = (6.283185307179586, 12.566370614359172, 18.84955592153876,
                                              25.132741228718345, 1.5707963267948966)


def numpy_window(code, n):
    """The textbook windows, symmetric over n points (divisor n - 1); angles rounded as (i k pi) / (n - 1)."""
    i = np.arange(n, dtype=np.float64)
    s = 1.0 / (n - 1)
    if code == 0:
        return np.ones(n)
    if code == 1:
        return (1 - np.cos((i * TWO_PI) * s)) * 0.5
    if code == 2:
        return 0.54 - (1 - 0.54) * np.cos((i * TWO_PI) * s)
    if code == 3:
        return (0.35875 - 0.48829 * np.cos((i * TWO_PI) * s) + 0.14128 * np.cos((i * FOUR_PI) * s)
                - 0.01168 * np.cos((i * SIX_PI) * s))
    if code == 4:
        return (0.21557895 - 0.41663158 * np.cos((i * TWO_PI) * s) + 0.277263158 * np.cos((i * FOUR_PI) * s)
                - 0.083578947 * np.cos((i * SIX_PI) * s) + 0.006947368 * np.cos((i * EIGHT_PI) * s))
    if code == 16:
        return np.exp(i * s)
    if code == 17:
        return np.cos((i * HALF_PI) * s)
    if code == 18:
        return np.cos((i * HALF_PI) * s) ** 2
    raise ValueError(code)


def tool_window(code, n):
    out = subprocess.run([str(TOOL), "window", str(code), str(n)], capture_output=True, check=True,
                         text=True).stdout.split()
    return float(out[0]), float(out[1]), np.array(out[2:], dtype=np.float64)


@pytest.mark.parametrize("code", sorted(CONSTANTS))
@pytest.mark.parametrize("n", [2, 5, 16, 1000, 32768])
def test_windows_match_numpy(code, n):
    gain, enbw, w = tool_window(code, n)
    assert (gain, enbw) == CONSTANTS[code]
    np.testing.assert_allclose(w, numpy_window(code, n), rtol=0, atol=1e-15)
    # numpy's own windows agree as well, with their own rounding of the angle.
    if code == 1:
        np.testing.assert_allclose(w, np.hanning(n), rtol=0, atol=1e-15 if n <= 1000 else 4e-15)
    if code == 2:
        np.testing.assert_allclose(w, np.hamming(n), rtol=0, atol=1e-15 if n <= 1000 else 4e-15)


@pytest.mark.parametrize("code", sorted(CONSTANTS))
def test_listed_gain_and_enbw_are_those_of_the_coefficients_for_long_windows(code):
    n = 1 << 16
    w = numpy_window(code, n)
    gain, enbw = CONSTANTS[code]
    assert np.sum(w) / n == pytest.approx(gain, rel=1e-3)
    assert n * np.sum(w * w) / np.sum(w) ** 2 == pytest.approx(enbw, rel=1e-3)


def nebw_factor(order):
    if order == 0:
        return 1.0
    return math.pi * math.factorial(2 * order - 2) / (2 ** (2 * order - 1) * math.factorial(order - 1) ** 2)


TIMEBASE = 1 / 60e6
INTERVAL = 3750  # 16 kSa/s


def demod_stream(count, tone, amplitude, seed=3):
    """A complex tone at `tone` Hz from the demodulation frequency, with noise and a wandering
    demodulation frequency."""
    rng = np.random.default_rng(seed)
    samples = np.zeros(count, dtype=DEMOD)
    samples['timestamp'] = 10**9 + INTERVAL * np.arange(count, dtype=np.uint64)
    t = np.arange(count) * INTERVAL * TIMEBASE
    z = amplitude * np.exp(2j * math.pi * tone * t) + 0.01 * (rng.normal(size=count) + 1j * rng.normal(size=count))
    samples['x'] = z.real
    samples['y'] = z.imag
    samples['frequency'] = 1e5 + 0.5 * np.sin(2 * math.pi * 3 * t) + 0.01 * rng.normal(size=count)
    return samples


def run_zoom(samples, bit, mode, absolute, overlap, tc, order, window, block):
    args = [str(TOOL), "zoom", str(bit), str(mode), "1" if absolute else "0", repr(overlap), repr(tc), str(order),
            repr(TIMEBASE), str(window), str(block)]
    out = subprocess.run(args, input=samples.tobytes(), capture_output=True, check=True).stdout.decode()
    return [json.loads(line) for line in out.splitlines()]


def reference(samples, n, mode, absolute, overlap, tc, order, window, complete):
    """The spectrum of the n newest samples, computed with numpy."""
    newest = samples[-n:]
    z = newest['x'] + 1j * newest['y']
    w = numpy_window(window, n)
    gain, enbw = CONSTANTS[window]
    resolution = 1.0 / (n * TIMEBASE * INTERVAL)
    scale = (1.0 / gain) / n
    if mode == 0:
        bins = np.fft.fft(w * z)
    elif mode == 1:
        bins = np.fft.rfft(w * np.abs(z))
    elif mode == 3:
        bins = np.fft.rfft(w * newest['frequency'])
    else:
        phase = np.unwrap(np.angle(z))
        k = np.arange(n)
        phase = phase - k * (phase[-1] - phase[0]) / (n - 1) - phase[0]
        bins = np.fft.rfft(w * phase)
    if mode == 0:
        d = n // 2
        order_of_bins = np.concatenate([np.arange(d + 1, n), np.arange(0, d)])
        frequencies = np.arange(-(d - 1), d) * resolution
        weights = np.ones(n - 1)
    else:
        d = n // 2 + 1
        order_of_bins = np.arange(d)
        frequencies = np.arange(d) * resolution
        weights = np.where(order_of_bins > 0, 2.0, 1.0)
        if mode == 4:
            weights = order_of_bins * resolution * np.where(order_of_bins > 0, 2.0, 1.0)
    values = scale * bins[order_of_bins] * weights
    a = np.abs(frequencies) * tc * 2 * math.pi
    gains = (1 + a * a) ** (-order / 2)
    last_gain = (1 + ((d - 1) * resolution * tc * 2 * math.pi) ** 2) ** (-order / 2)
    return {
        "grid": frequencies + (newest['frequency'][-1] if absolute else 0.0),
        "filter": gains, "x": values.real, "y": values.imag, "r": np.abs(values),
        "flags": (8 if complete else 0) + (4 if absolute else 0), "sampleformat": 1, "spectrummode": mode,
        "window": window, "bandwidth": nebw_factor(order) / (2 * math.pi * max(tc, 1e-15)),
        "rate": 1.0 / (INTERVAL * TIMEBASE), "center": newest['frequency'][-1], "resolution": resolution,
        "aliasingreject": -20 * math.log10(last_gain), "nenbw": enbw, "overlap": overlap,
        "timestamp": int(newest['timestamp'][-1]),
    }


def check_spectrum(spectrum, expected):
    for field in ("flags", "sampleformat", "spectrummode", "window", "timestamp"):
        assert spectrum[field] == expected[field], field
    for field in ("bandwidth", "rate", "center", "resolution", "nenbw", "overlap"):
        assert spectrum[field] == pytest.approx(expected[field], rel=1e-12, abs=1e-300), field
    assert spectrum["aliasingreject"] == pytest.approx(expected["aliasingreject"], rel=1e-12, abs=1e-9)
    np.testing.assert_allclose(spectrum["grid"], expected["grid"], rtol=1e-12, atol=1e-9)
    np.testing.assert_allclose(spectrum["filter"], expected["filter"], rtol=1e-12, atol=0)
    peak = max(np.max(np.abs(expected["x"])), np.max(np.abs(expected["y"])))
    for column in ("x", "y", "r"):
        np.testing.assert_allclose(spectrum[column], expected[column], rtol=0, atol=1e-11 * peak, err_msg=column)


@pytest.mark.parametrize("mode", [0, 1, 2, 3, 4])
@pytest.mark.parametrize("window", [0, 1, 3, 16])
def test_every_spectrum_of_a_run_matches_numpy(mode, window):
    bit, block, overlap, tc, order, absolute = 8, 100, 0.5, 2e-4, 3, mode % 2 == 1
    samples = demod_stream(2000, tone=1000.0, amplitude=0.5)
    spectra = run_zoom(samples, bit, mode, absolute, overlap, tc, order, window, block)
    # Refinement from 16 points, one step per block, then a full spectrum every 128 new samples.
    assert [s["length"] for s in spectra[:5]] == [16, 32, 64, 128, 256]
    # newSamples restarts from 0 at each full spectrum: with blocks of 100 every second block is due.
    assert [s["block"] for s in spectra] == [0, 1, 2, 3] + list(range(4, 20, 2))
    assert [s["complete"] for s in spectra] == [0, 0, 0, 0] + [1] * 8
    for spectrum in spectra:
        seen = samples[:(spectrum["block"] + 1) * block]
        expected = reference(seen, spectrum["length"], mode, absolute, overlap, tc, order, window,
                             spectrum["complete"])
        check_spectrum(spectrum, expected)


def test_refinement_after_the_ring_filled_uses_the_newest_samples_in_time_order():
    # With 64 slots and blocks of 100 the ring wraps before the 32-point step: the transform input
    # must be the 32 newest samples, not the older end of the ring joined to its newest slots.
    samples = demod_stream(300, tone=500.0, amplitude=1.0)
    spectra = run_zoom(samples, 6, 0, False, 0.0, 1e-3, 1, 0, 100)
    assert [(s["length"], s["complete"]) for s in spectra] == [(16, 0), (32, 0), (64, 1)]
    for spectrum in spectra:
        seen = samples[:(spectrum["block"] + 1) * 100]
        check_spectrum(spectrum, reference(seen, spectrum["length"], 0, False, 0.0, 1e-3, 1, 0, spectrum["complete"]))


def test_a_tone_on_a_bin_reads_its_amplitude():
    # 1000 Hz at 16 kSa/s and 256 points: bin 16 exactly.
    samples = demod_stream(2000, tone=1000.0, amplitude=0.25, seed=9)
    spectra = run_zoom(samples, 8, 0, False, 0.0, 1e-6, 1, 1, 256)
    full = [s for s in spectra if s["complete"]][-1]
    peak = int(np.argmax(full["r"]))
    assert full["grid"][peak] == pytest.approx(1000.0)
    assert full["r"][peak] == pytest.approx(0.25, rel=0.05)
