#!/usr/bin/python3
"""Writes expected_samples.tsv: the samples of waveform function calls, computed
independently with numpy from the textbook form of each shape (numpy's own
windows and sinc where it has them), for the waveform generator's value tests.

Each line: function, arguments, samples, separated by tabs. An argument is
u<n> (unsigned), i<n> (integer), d<x> (double) or w<x,x,...> (a one-channel
waveform made from the values). Run with Debian's /usr/bin/python3:
    /usr/bin/python3 make_expected_samples.py > expected_samples.tsv
    /usr/bin/python3 make_expected_samples.py --check expected_samples.tsv
(the second form, run by the tests, fails when the file is not what this
script writes).
"""
import sys

import numpy as np

cases = []


def case(function, arguments, samples):
    cases.append((function, arguments, np.asarray(samples, dtype=float)))


def idx(n):
    return np.arange(n, dtype=float)


def gauss(n, mu, sigma, a=1.0):
    return a * np.exp(-((idx(n) - mu) ** 2) / (2 * sigma ** 2))


def drag(n, mu, sigma, a=1.0):
    d = mu - idx(n)
    return a * np.sqrt(np.e) * (d / sigma) * np.exp(-(d ** 2) / (2 * sigma ** 2))


def cosine(n, phase, periods, a=1.0):
    return a * np.cos(2 * np.pi * periods * idx(n) / n + phase)


def chirp(n, f0, f1, phase=0.0, a=1.0):
    i = idx(n)
    x = a * np.sin(np.pi * (f1 - f0) / n * i ** 2 + 2 * np.pi * f0 * i + phase)
    return np.concatenate([x, np.zeros((-n) % 16)])


def blackman(n, alpha, a=1.0):
    if alpha == 0.16:
        return a * np.blackman(n)
    t = 2 * np.pi * idx(n) / (n - 1)
    return a * ((1 - alpha) / 2 - 0.5 * np.cos(t) + alpha / 2 * np.cos(2 * t))


def sine(n, phase, periods, a=1.0):
    return a * np.sin(2 * np.pi * periods * idx(n) / n + phase)


def cycle_fraction(n, phase, periods):
    return np.mod(idx(n) * periods / n + phase / (2 * np.pi), 1.0)


def sawtooth(n, phase, periods, a=1.0):
    return a * (2 * np.mod(cycle_fraction(n, phase, periods) + 0.5, 1.0) - 1)


def triangle(n, phase, periods, a=1.0):
    return a * (1 - 4 * np.abs(np.mod(cycle_fraction(n, phase, periods) + 0.25, 1.0) - 0.5))


def sinc(n, position, beta, a=1.0):
    return a * np.sinc(2 * beta * (idx(n) - position) / n)


def rrc(n, position, beta, a=1.0, width=1.0):
    out = []
    for t in (idx(n) - position) * width:
        if t == 0:
            v = 1 - beta + 4 * beta / np.pi
        elif abs(abs(t) - 1 / (4 * beta)) < 1e-12:
            u = np.pi / (4 * beta)
            v = beta / np.sqrt(2) * ((1 + 2 / np.pi) * np.sin(u) + (1 - 2 / np.pi) * np.cos(u))
        else:
            v = (np.sin(np.pi * t * (1 - beta)) + 4 * beta * t * np.cos(np.pi * t * (1 + beta))) / (
                np.pi * t * (1 - (4 * beta * t) ** 2))
        out.append(a * v)
    return out


def lfilter(b, a, x):
    # a[0] y[n] = sum b[k] x[n-k] - sum a[j] y[n-j], zero initial state
    y = np.zeros(len(x))
    for n in range(len(x)):
        acc = sum(b[k] * x[n - k] for k in range(len(b)) if k <= n)
        acc -= sum(a[j] * y[n - j] for j in range(1, len(a)) if j <= n)
        y[n] = acc / a[0]
    return y


def wave(values):
    return "w" + ",".join(repr(float(v)) for v in values)


case("gauss", "u8 d4 d2", gauss(8, 4, 2))
case("gauss", "u1000 d0.7 d400.5 d50.3", gauss(1000, 400.5, 50.3, 0.7))
case("gauss", "u64 i70 i10", gauss(64, 70, 10))
case("drag", "u101 d50 d10", drag(101, 50, 10))
case("drag", "u64 d0.5 d20.3 d7.1", drag(64, 20.3, 7.1, 0.5))
case("cosine", "u8 d0 d1", cosine(8, 0, 1))
case("cosine", "u100 d0.8 d0.3 d2.5", cosine(100, 0.3, 2.5, 0.8))
case("chirp", "u10 d0.1 d0.2", chirp(10, 0.1, 0.2))
case("chirp", "u200 d0.01 d0.2 d0.3", chirp(200, 0.01, 0.2, 0.3))
case("chirp", "u33 d0.9 d0.4 d0 d0.25", chirp(33, 0.4, 0.0, 0.25, 0.9))
case("blackman", "u64 d0.16", blackman(64, 0.16))
case("blackman", "u31 d0.5 d0.2", blackman(31, 0.2, 0.5))
case("hamming", "u64", np.hamming(64))
case("hamming", "u17 d0.9", 0.9 * np.hamming(17))
case("hann", "u64", np.hanning(64))
case("hann", "u9 d0.3", 0.3 * np.hanning(9))
case("ramp", "u5 d-0.5 d0.5", np.linspace(-0.5, 0.5, 5))
case("ramp", "u77 d0.9 d-0.3", np.linspace(0.9, -0.3, 77))
case("sine", "u100 d0.3 d2.5", sine(100, 0.3, 2.5))
case("sine", "u64 d0.7 d-1.2 d3", sine(64, -1.2, 3, 0.7))
case("sawtooth", "u100 d0.3 d3", sawtooth(100, 0.3, 3))
case("sawtooth", "u90 d0.6 d-2 d2.2", sawtooth(90, -2, 2.2, 0.6))
case("triangle", "u100 d0.3 d3", triangle(100, 0.3, 3))
case("triangle", "u90 d0.6 d-2 d2.2", triangle(90, -2, 2.2, 0.6))
case("sinc", "u64 u20 d3", sinc(64, 20, 3))
case("sinc", "u101 d0.8 u50 d4.5", sinc(101, 50, 4.5, 0.8))
case("rrc", "u64 d31.5 d0.5", rrc(64, 31.5, 0.5))
case("rrc", "u64 d0.8 d32 d0.25", rrc(64, 32, 0.25, 0.8))
case("rrc", "u80 d0.8 d40 d0.35 d0.37", rrc(80, 40, 0.35, 0.8, 0.37))
case("filter", " ".join([wave([1]), wave([1, -0.5]), wave([1, 0, 0, 0])]), lfilter([1], [1, -0.5], [1, 0, 0, 0]))
x = np.sin(np.arange(50) * 0.37) * 0.8
case("filter", " ".join([wave([0.2, 0.3, -0.1]), wave([2, -0.9, 0.35]), wave(x)]),
     lfilter([0.2, 0.3, -0.1], [2, -0.9, 0.35], x))
case("filter", " ".join([wave([0.5, 0.5]), wave([1]), wave(x[:7])]), lfilter([0.5, 0.5], [1], x[:7]))

text = "".join("\t".join([function, arguments, " ".join(repr(float(v)) for v in samples)]) + "\n"
               for function, arguments, samples in cases)


def same_within_rounding(kept, made):
    """numpy's sin and exp may round the last bit differently on another processor, so numbers match
    within a few units in the last place; every other token must be the same."""
    kept_lines, made_lines = kept.split("\n"), made.split("\n")
    if len(kept_lines) != len(made_lines):
        return False
    for kept_line, made_line in zip(kept_lines, made_lines):
        kept_tokens = kept_line.replace(",", " ").split()
        made_tokens = made_line.replace(",", " ").split()
        if len(kept_tokens) != len(made_tokens):
            return False
        for a, b in zip(kept_tokens, made_tokens):
            if a == b:
                continue
            try:
                x, y = float(a.lstrip("wud")), float(b.lstrip("wud"))
            except ValueError:
                return False
            if a[0] != b[0] or not np.isclose(x, y, rtol=1e-13, atol=1e-15):
                return False
    return True


if len(sys.argv) == 3 and sys.argv[1] == "--check":
    with open(sys.argv[2]) as f:
        if not same_within_rounding(f.read(), text):
            sys.exit(sys.argv[2] + " differs from what " + sys.argv[0] + " writes")
else:
    sys.stdout.write(text)
