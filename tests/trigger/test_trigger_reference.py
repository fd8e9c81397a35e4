"""The trigger-signal low-pass against the textbook second-order Butterworth filter computed in numpy."""
import math
import os
import pathlib
import subprocess

import numpy as np
import pytest

TOOL = pathlib.Path(os.environ["VEXAL_BUILD_DIR"]) / "tests" / "trigger" / "trigger_reference_tool"


def butterworth(fn):
    """Second-order Butterworth low-pass at fn (relative to Nyquist) by the bilinear transform with
    pre-warping: H(s) = 1 / (s^2 + sqrt(2) s + 1) with s = (1 - z^-1) / (K (1 + z^-1)), K = tan(pi fn / 2)."""
    k = math.tan(math.pi * fn / 2)
    norm = 1 + math.sqrt(2) * k + k * k
    b = np.array([k * k, 2 * k * k, k * k]) / norm
    a = np.array([1.0, 2 * (k * k - 1) / norm, (1 - math.sqrt(2) * k + k * k) / norm])
    return b, a


def run_filter(time_base, bandwidth, times, values):
    text = "\n".join(f"{int(t)} {float(v)!r}" for t, v in zip(times, values)).encode()
    out = subprocess.run([str(TOOL), "lowpass", repr(time_base), repr(bandwidth)], input=text,
                         capture_output=True, check=True).stdout.decode().splitlines()
    rows = np.array([line.split() for line in out[:-1]], dtype=np.float64)
    coefficients = [float(v) for v in out[-1].split()[1:]]
    return rows[:, 0].astype(bool), rows[:, 1], coefficients


# (time base, sample interval in ticks, bandwidth in Hz): normalised bandwidths from 1e-4 up to the clamp.
CASES = [(1 / 60e6, 1000, 3.0), (1 / 210e6, 7000, 100.0), (1 / 1024, 8, 8.0), (1 / 1.8e9, 64, 1e6),
         (1 / 60e6, 100, 1.5e5), (1 / 60e6, 100, 1e6)]


@pytest.mark.parametrize("time_base,interval,bandwidth", CASES)
def test_coefficients_and_output_match_the_textbook_filter(time_base, interval, bandwidth):
    rng = np.random.default_rng(interval)
    n = 400
    times = 5000 + interval * np.arange(n, dtype=np.int64)
    values = rng.normal(size=n)
    valid, output, got = run_filter(time_base, bandwidth, times, values)

    fn = min(2 * interval * bandwidth * time_base, 0.8)
    b, a = butterworth(fn)
    np.testing.assert_allclose(got[:6], np.concatenate([b, a]), rtol=0, atol=1e-12)
    settle = max(3, int(1 / fn), 5)
    assert got[6] == settle
    assert got[7] == max(1, int(math.floor(0.25 / fn)))

    # Two inputs learn the interval, the third to fifth fill the state, the sixth designs the filter
    # and primes it with its input; the output is valid once the filter has settled.
    designed = 5
    first_valid = designed + 1 + (settle - 3)
    assert not valid[:first_valid].any()
    assert valid[first_valid:].all()
    # The recursion with the filter's own coefficients (checked above), so that rounding differences
    # of the coefficients are not amplified by poles near 1.
    bb, aa = got[:3], got[3:6]
    x1, x2, y1, y2 = values[designed], values[designed - 1], values[designed], 0.0
    expected = []
    for x in values[designed + 1:]:
        y = bb[0] * x + bb[1] * x1 + bb[2] * x2 - aa[1] * y1 - aa[2] * y2
        x2, x1, y2, y1 = x1, x, y1, y
        expected.append(y)
    np.testing.assert_allclose(output[designed + 1:], expected, rtol=0, atol=1e-12)


def test_gain_is_one_at_zero_frequency_and_one_over_root_two_at_the_bandwidth():
    _, _, got = run_filter(1 / 1024, 8.0, [1000 + 8 * i for i in range(10)], [0.0] * 10)
    b, a = np.array(got[:3]), np.array(got[3:6])
    fn = 2 * 8 * 8.0 / 1024

    def gain(f):
        z = np.exp(-1j * math.pi * f * np.arange(3))
        return abs(np.dot(b, z) / np.dot(a, z))

    assert gain(0.0) == pytest.approx(1.0, abs=1e-12)
    assert gain(fn) == pytest.approx(1 / math.sqrt(2), abs=1e-12)
