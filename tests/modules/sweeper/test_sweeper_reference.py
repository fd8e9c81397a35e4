"""The sweeper's filter-register coding and point statistics against independent numpy computations."""
import math
import os
import pathlib
import subprocess

import numpy as np
import pytest

TOOL = pathlib.Path(os.environ["VEXAL_BUILD_DIR"]) / "tests" / "modules" / "sweeper" / "sweeper_reference_tool"

# Family value -> (filter clock in Hz as a 32-bit float, divider).
FAMILIES = {1: (2.1e8, 114), 2: (1.8e9, 128), 4: (6e7, 14), 8: (1.8e9, 128), 16: (6e9, 128)}

DEMOD = np.dtype([('timestamp', '<u8'), ('x', '<f8'), ('y', '<f8'), ('frequency', '<f8'), ('phase', '<f8'),
                  ('dio', '<u4'), ('trigger', '<u4'), ('auxin0', '<f8'), ('auxin1', '<f8')])
IMPEDANCE = np.dtype([('timestamp', '<u8'), ('realz', '<f8'), ('imagz', '<f8'), ('frequency', '<f8'),
                      ('phase', '<f8'), ('flags', '<u4'), ('trigger', '<u4'), ('param0', '<f8'), ('param1', '<f8'),
                      ('drive', '<f8'), ('bias', '<f8')])


def run_tool(args, data):
    assert TOOL.exists(), "build the target sweeper_reference_tool first"
    return subprocess.run([str(TOOL)] + [str(a) for a in args], input=data, capture_output=True,
                          check=True).stdout.decode()


def register_grid(clock, divider):
    """Every register code a sweep can get, with its time constant, sorted by time constant.

    Coarse codes (range bit, k / 2^18) from the shortest time constant up to coefficient 2, then the
    fine codes (k / 2^30) from 4097 down to 1; the coarse coefficient 1 and fine codes above 4097
    fall on the other range's side of the switch and are not used.
    """
    rate = float(np.float32(clock)) / divider
    coarse_k = np.arange(0x1FFFF, 1, -1, dtype=np.float64)
    fine_k = np.arange(4097, 0, -1, dtype=np.float64)
    tc = np.concatenate([-1.0 / np.log(1.0 - coarse_k / 2.0 ** 18) / rate,
                         -1.0 / np.log(1.0 - fine_k / 2.0 ** 30) / rate])
    codes = np.concatenate([coarse_k.astype(np.int64) | 0x20000, fine_k.astype(np.int64)])
    assert np.all(np.diff(tc) > 0)
    return tc, codes


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_register_code_is_the_nearest_representable_time_constant(family):
    tc_grid, code_grid = register_grid(*FAMILIES[family])
    values = np.logspace(np.log10(tc_grid[0]) - 1, np.log10(tc_grid[-1]) + 1, 10000)
    out = run_tool(["hwtc", family], "\n".join(repr(float(v)) for v in values).encode())
    got = np.array([line.split() for line in out.splitlines()], dtype=np.float64)
    got_codes = got[:, 0].astype(np.int64)
    got_tc = got[:, 1]
    clamped = np.clip(values, tc_grid[0], tc_grid[-1])
    upper = np.clip(np.searchsorted(tc_grid, clamped), 1, len(tc_grid) - 1)
    shorter, longer = upper - 1, upper
    d_short = clamped - tc_grid[shorter]
    d_long = tc_grid[longer] - clamped
    # The shorter one only when strictly nearer; a tie keeps the longer time constant.
    nearest = np.where(d_long > d_short, shorter, longer)
    near_tie = np.abs(d_long - d_short) <= 1e-9 * clamped
    mismatch = (got_codes != code_grid[nearest]) & ~near_tie
    assert not mismatch.any(), list(zip(values[mismatch][:5], got_codes[mismatch][:5], code_grid[nearest][mismatch][:5]))
    np.testing.assert_allclose(got_tc[~near_tie], tc_grid[nearest][~near_tie], rtol=1e-14)
    # Clamping: below and above the range give the extreme codes.
    assert got_codes[values < tc_grid[0]].tolist() == [0x3FFFF] * int(np.sum(values < tc_grid[0]))
    assert got_codes[values > tc_grid[-1]].tolist() == [1] * int(np.sum(values > tc_grid[-1]))


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_representable_time_constants_keep_their_code(family):
    tc_grid, code_grid = register_grid(*FAMILIES[family])
    pick = np.unique(np.linspace(0, len(tc_grid) - 1, 3000).astype(np.int64))
    out = run_tool(["hwtc", family], "\n".join(repr(float(v)) for v in tc_grid[pick]).encode())
    got = np.array([line.split() for line in out.splitlines()], dtype=np.float64)
    assert got[:, 0].astype(np.int64).tolist() == code_grid[pick].tolist()
    again = run_tool(["hwtc", family], "\n".join(repr(float(v)) for v in got[:, 1]).encode())
    assert again == out   # the tool's own time constants map to themselves, exactly


def welford_columns(columns):
    """(count, mean, m2, sum of squares) of each column, by numpy."""
    result = []
    for c in columns:
        c = np.asarray(c, dtype=np.float64)
        n = len(c)
        mean = c.mean() if n else 0.0
        result.append((n, mean, float(np.sum((c - mean) ** 2)) if n else 0.0, float(np.sum(c * c))))
    return result


def parse_stats(out):
    lines = out.splitlines()
    cols = [tuple(float(v) for v in line.split()) for line in lines[:-1]]
    result, index, last = (int(v) for v in lines[-1].split())
    return cols, result, index, last


def check_columns(got, expected):
    assert len(got) == len(expected)
    for (n, mean, m2, sq), (en, emean, em2, esq) in zip(got, expected):
        assert n == en
        if n:
            assert mean == pytest.approx(emean, rel=1e-12, abs=1e-15)
            std = math.sqrt(m2 / (n - 1)) if n > 1 else float('nan')
            estd = math.sqrt(em2 / (en - 1)) if en > 1 else float('nan')
            if n > 1:
                assert std == pytest.approx(estd, rel=1e-9, abs=1e-15)
            assert sq / n == pytest.approx(esq / en, rel=1e-12)


def demod_samples(rng, n, nan_share):
    rec = np.zeros(n, DEMOD)
    rec['timestamp'] = np.arange(1, n + 1) * 100
    rec['x'] = rng.normal(1e-3, 5e-4, n)
    rec['y'] = rng.normal(-2e-3, 1e-3, n)
    rec['frequency'] = rng.uniform(999, 1001, n)
    rec['phase'] = rng.uniform(-3, 3, n)
    rec['auxin0'] = rng.normal(0.5, 0.1, n)
    rec['auxin1'] = rng.normal(-0.5, 0.1, n)
    nan_rows = rng.random(n) < nan_share
    rec['x'][nan_rows & (rng.random(n) < 0.5)] = np.nan
    rec['y'][nan_rows] = np.nan
    return rec


@pytest.mark.parametrize("nan_share,unwrap,threshold", [(0.0, 0, 0), (0.2, 0, 0), (0.3, 1, 25000), (0.0, 1, 0)])
def test_demodulator_statistics_agree_with_numpy(nan_share, unwrap, threshold):
    rng = np.random.default_rng(1234 + int(nan_share * 10) + unwrap)
    rec = demod_samples(rng, 1000, nan_share)
    if unwrap:
        # Angles that wind round the circle several times.
        angle = np.linspace(0, 20, len(rec))
        rec['x'], rec['y'] = np.cos(angle), np.sin(angle)
        rec['y'][rng.random(len(rec)) < nan_share] = np.nan
    out = run_tool(["stats", 3, threshold, 2 ** 63, unwrap], rec.tobytes())
    cols, result, _, last = parse_stats(out)
    taken = rec[(rec['timestamp'] > threshold) & ~np.isnan(rec['x']) & ~np.isnan(rec['y'])]
    theta = np.arctan2(taken['y'], taken['x'])
    if unwrap:
        theta = np.unwrap(theta)
    expected = welford_columns([taken['x'], taken['y'], taken['frequency'], taken['phase'],
                                np.hypot(taken['x'], taken['y']), theta, taken['auxin0'], taken['auxin1']])
    check_columns(cols, expected)
    assert result == 0 and last == int(rec['timestamp'][-1])


@pytest.mark.parametrize("nan_share", [0.0, 0.25])
def test_impedance_statistics_agree_with_numpy(nan_share):
    rng = np.random.default_rng(99)
    n = 500
    rec = np.zeros(n, IMPEDANCE)
    rec['timestamp'] = np.arange(n) * 10 + 5
    for name in ('realz', 'imagz', 'frequency', 'phase', 'param0', 'param1', 'drive', 'bias'):
        rec[name] = rng.normal(10, 3, n)
    rec['flags'] = rng.integers(0, 2 ** 32, n, dtype=np.uint64).astype(np.uint32)
    bad = rng.random(n) < nan_share
    rec['realz'][bad] = np.nan
    out = run_tool(["stats", 68, 0, 2 ** 63, 0], rec.tobytes())
    cols, _, _, _ = parse_stats(out)
    taken = rec[~np.isnan(rec['realz']) & ~np.isnan(rec['imagz'])]
    expected = welford_columns([taken['realz'], taken['imagz'], taken['frequency'], taken['phase'],
                                np.hypot(taken['realz'], taken['imagz']), np.arctan2(taken['imagz'], taken['realz']),
                                taken['param0'], taken['param1'], taken['drive'], taken['bias']])
    check_columns(cols[:10], expected)
    assert int(cols[10][0]) == int(np.bitwise_or.reduce(taken['flags']))


def test_plain_and_stamped_values_agree_with_numpy():
    rng = np.random.default_rng(5)
    values = rng.normal(0, 1e6, 2000)
    values[rng.random(2000) < 0.1] = np.nan
    cols, _, _, _ = parse_stats(run_tool(["stats", 1, 10, 2 ** 63, 0, 11], values.astype('<f8').tobytes()))
    check_columns(cols, welford_columns([values[~np.isnan(values)]]))
    stamped = np.zeros(2000, np.dtype([('timestamp', '<u8'), ('value', '<i8')]))
    stamped['timestamp'] = np.arange(2000)
    stamped['value'] = rng.integers(-2 ** 40, 2 ** 40, 2000)
    cols, _, _, last = parse_stats(run_tool(["stats", 33, 999, 2 ** 63, 0], stamped.tobytes()))
    check_columns(cols, welford_columns([stamped['value'][1000:].astype(np.float64)]))
    assert last == 1999


def test_point_completes_at_the_wanted_count():
    rec = demod_samples(np.random.default_rng(3), 50, 0.0)
    cols, result, index, _ = parse_stats(run_tool(["stats", 3, 1000, 7, 0], rec.tobytes()))
    # Samples 10.. are after the threshold; the seventh of them completes the point before sample 17.
    assert (result, index, int(cols[0][0])) == (1, 17, 7)
    check_columns(cols[:1], welford_columns([rec['x'][10:17]]))
