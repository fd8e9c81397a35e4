#!/usr/bin/python3
"""Writes the reference values of the control library's tests, computed with numpy alone:
numpy.roots for polynomial roots, numpy.polyval on the imaginary axis and the unit circle for
frequency responses, bisection on those responses for margins and bandwidths, and a fine-step
Runge-Kutta integration for step responses.

Each output file holds records separated by blank lines; a record is lines of
"<key> <number> <number> ...".

usage: make_references.py <output folder>
"""
import os
import sys

import numpy as np

RNG_SEED = 20240611


def record(out, **fields):
    for key, values in fields.items():
        values = np.atleast_1d(np.asarray(values, dtype=complex if key.startswith("c_") else float))
        if key.startswith("c_"):
            flat = np.column_stack([values.real, values.imag]).ravel()
            out.write(key[2:] + " " + " ".join(repr(float(v)) for v in flat) + "\n")
        else:
            out.write(key + " " + " ".join(repr(float(v)) for v in values) + "\n")
    out.write("\n")


def write_roots(folder):
    rng = np.random.default_rng(RNG_SEED)
    with open(os.path.join(folder, "roots.txt"), "w") as out:
        for i in range(30):
            degree = 2 + i % 19
            coefficients = rng.normal(size=degree + 1)
            if i % 5 == 4:
                # Coefficients over a wide range of magnitudes.
                coefficients *= 10.0 ** rng.uniform(-6, 6, size=degree + 1)
            record(out, poly=coefficients, c_roots=np.roots(coefficients))


def evaluate(num, den, ts, delay, w):
    """The transfer function's value at frequency w (rad/s), delay included."""
    if ts == 0:
        point = 1j * w
        factor = np.exp(-delay * point)
    else:
        point = np.exp(1j * w * ts)
        factor = point ** (-delay)
    return factor * np.polyval(num, point) / np.polyval(den, point)


def crossings(f, lo, hi, points=200001):
    """Every sign change of f on a logarithmic grid from lo to hi, refined by bisection."""
    grid = np.logspace(np.log10(lo), np.log10(hi), points)
    values = f(grid)
    found = []
    for k in np.nonzero(np.sign(values[:-1]) * np.sign(values[1:]) < 0)[0]:
        a, b = grid[k], grid[k + 1]
        fa = values[k]
        for _ in range(200):
            m = 0.5 * (a + b)
            fm = f(np.array([m]))[0]
            if np.sign(fm) == np.sign(fa):
                a, fa = m, fm
            else:
                b = m
        found.append(0.5 * (a + b))
    return found


# Loop gains with their frequency ranges: (name, num, den, ts, delay, lowest, highest w in rad/s).
LOOPS = [
    ("two_over_s_plus_1_cubed", [2.0], [1.0, 3.0, 3.0, 1.0], 0.0, 0.0, 1e-3, 1e3),
    ("integrator_lag", [1.0], [1.0, 1.0, 0.0], 0.0, 0.0, 1e-3, 1e3),
    ("pi_plant", [5.0, 20.0], [1.0, 6.0, 11.0, 6.0, 0.0], 0.0, 0.0, 1e-3, 1e3),
    ("second_order_gain", [8.0], [1.0, 0.4, 1.0], 0.0, 0.0, 1e-3, 1e3),
    ("discrete_integrator", [0.0, 0.5], [1.0, -1.0], 0.1, 0.0, 1e-3, 1.5 * np.pi / 0.1),
    ("discrete_lag_loop", [0.0, 0.0, 0.9], [1.0, -1.5, 0.5], 0.01, 0.0, 1e-3, 1.5 * np.pi / 0.01),
]


def write_margins(folder):
    with open(os.path.join(folder, "margins.txt"), "w") as out:
        for name, num, den, ts, delay, lo, hi in LOOPS:
            value = lambda w: evaluate(num, den, ts, delay, w)
            # A discrete response repeats beyond the Nyquist frequency pi/ts.
            below_nyquist = lambda ws: [w for w in ws if ts == 0 or w <= np.pi / ts * (1 + 1e-9)]
            gain_w = below_nyquist(crossings(lambda w: np.abs(value(w)) - 1.0, lo, hi))
            phase_w = below_nyquist(crossings(lambda w: np.imag(value(w)), lo, hi))
            gain_margins = [(w, 1.0 / abs(value(w))) for w in phase_w if value(w).real < 0]
            # Phase margins in (-180, 180]: 180 degrees plus the phase.
            wrap = lambda pm: pm - 360.0 if abs(pm) > 180.0 else pm
            phase_margins = [(w, wrap(np.degrees(np.angle(value(w))) + 180.0)) for w in gain_w]
            record(out, num=num, den=den, ts=ts, delay=delay, gm=[g for _, g in gain_margins], gmfreq=[w for w, _ in gain_margins],
                   pm=[p for _, p in phase_margins], pmfreq=[w for w, _ in phase_margins])


# Functions for frequency responses and bandwidths: (num, den, ts, delay).
RESPONSES = [
    ([1.0], [1.0, 1.0], 0.0, 0.0),
    ([2.0, 4.0], [1.0, 3.0, 2.0], 0.0, 0.0),
    ([1.0, 0.0, 4.0], [1.0, 0.5, 3.0, 1.0], 0.0, 2e-3),
    ([0.2, 0.1], [1.0, -0.7], 0.001, 3.0),
    ([1.0, 0.5, 0.25], [1.0, -0.2, 0.3], 0.5, 0.0),
]


def write_responses(folder):
    freqs = np.logspace(-2, 2, 41)
    with open(os.path.join(folder, "responses.txt"), "w") as out:
        for num, den, ts, delay in RESPONSES:
            values = evaluate(num, den, ts, delay, freqs)
            record(out, num=num, den=den, ts=ts, delay=delay, freqs=freqs, c_values=values)


# Low-pass functions for bandwidths (continuous): the -3 dB frequency by bisection.
BANDWIDTHS = [
    ([1.0], [1.0, 1.0]),
    ([3.0], [0.01, 1.0]),
    ([1.0], [1.0, 0.6, 1.0]),
    ([4.0e6], [1.0, 2.0e3, 4.0e6]),
]


def write_bandwidths(folder):
    with open(os.path.join(folder, "bandwidths.txt"), "w") as out:
        for num, den in BANDWIDTHS:
            dc = num[-1] / den[-1]
            level = 10.0 ** -0.15 * abs(dc)
            w = crossings(lambda w: np.abs(evaluate(num, den, 0.0, 0.0, w)) - level, 1e-4, 1e8)
            record(out, num=num, den=den, bw=min(w))


def step_reference(num, den, t0, t1, points, substeps=2000):
    """The output C x + D w of the step-driven augmented system, by classic Runge-Kutta with
    `substeps` steps between samples, from a zero state."""
    den = np.asarray(den, float)
    num = np.asarray(num, float)
    n = len(den) - 1
    aa = den[1:] / den[0]
    bb = np.zeros(n + 1)
    bb[n + 1 - len(num):] = num / den[0]
    a = np.zeros((n, n))
    a[0, :] = -aa
    a[np.arange(1, n), np.arange(0, n - 1)] = 1.0
    b = np.zeros(n)
    b[0] = 1.0
    c = bb[1:] - bb[0] * aa
    d = bb[0]
    m = np.zeros((n + 1, n + 1))
    m[:n, :n] = a
    m[n, :n] = c
    m[n, n] = -1.0
    f = np.concatenate([b, [d]])
    r = np.concatenate([c, [d]])
    rhs = lambda z: m @ z + f
    z = np.zeros(n + 1)
    times = t0 + np.arange(points) * (t1 - t0) / (points - 1)
    h = (t1 - t0) / (points - 1) / substeps
    out = [r @ z]
    for _ in range(points - 1):
        for _ in range(substeps):
            k1 = rhs(z)
            k2 = rhs(z + 0.5 * h * k1)
            k3 = rhs(z + 0.5 * h * k2)
            k4 = rhs(z + h * k3)
            z = z + h / 6.0 * (k1 + 2 * k2 + 2 * k3 + k4)
        out.append(r @ z)
    return times, np.array(out)


STEPS = [
    ([1.0], [1.0, 1.0], 0.0, 5.0, 51),
    ([1.0], [1.0, 0.6, 1.0], 0.0, 20.0, 401),
    ([1.0, 3.0], [1.0, 2.0], 0.0, 4.0, 41),
    ([2.0, 3.0, 4.0], [2.0, 6.0, 8.0], 0.0, 6.0, 61),
    ([1.0e8], [1.0, 3.0e4, 3.0e8, 1.0e12], 0.0, 1e-3, 250),
]


def write_steps(folder):
    with open(os.path.join(folder, "steps.txt"), "w") as out:
        for num, den, t0, t1, points in STEPS:
            times, values = step_reference(num, den, t0, t1, points)
            record(out, num=num, den=den, span=[t0, t1], times=times, values=values)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_roots(folder)
    write_margins(folder)
    write_responses(folder)
    write_bandwidths(folder)
    write_steps(folder)


if __name__ == "__main__":
    main()
