#!/usr/bin/python3
"""Writes oscillator_words.tsv: the phase and frequency words of the node
writes and oscillator built-ins, computed independently with numpy.

A phase word is the angle in degrees as a single-precision number, multiplied
in single precision by 23301.689453125 (2^23 / 360), rounded half away from
zero, kept as 23-bit two's complement (0x400000, half a turn, stays); a
frequency word is trunc(frequency x 2^48 / sample rate) as a 64-bit integer.

Each line: "phase", degrees, word (8 hexadecimal digits); or "frequency",
frequency, sample rate, word (16 hexadecimal digits). Run with Debian's
/usr/bin/python3:
    /usr/bin/python3 make_oscillator_words.py > oscillator_words.tsv
    /usr/bin/python3 make_oscillator_words.py --check oscillator_words.tsv
(the second form, run by the tests, fails when the file is not what this
script writes).
"""
import sys

import numpy as np

PHASES = [0.0, 1.0, 45.0, 90.0, 180.0, -90.0, -180.0, 270.0, 360.0, 450.0, -0.5, 12.345, 33.3,
          -359.9, 720.25, 179.99, 1e-5, -45.0]
FREQUENCIES = [(1e6, 1.8e9), (1e6, 2.0e9), (-50e6, 2.0e9), (1e9, 2.0e9), (-1e9, 2.0e9), (0.0, 2.4e9),
               (123456.789, 2.4e9), (10e6, 2.4e9), (399.5e6, 1.8e9), (0.25, 2.0e9)]


def phase_word(degrees):
    product = np.float32(degrees) * np.float32(23301.689453125)
    rounded = int(np.sign(product) * np.floor(np.abs(np.float64(product)) + 0.5))
    a = rounded & 0xFFFFFFFF
    if a == 0x400000:
        return a
    return (a | 0xFFC00000) if a & 0x400000 else (a & 0x3FFFFF)


def frequency_word(frequency, rate):
    word = np.trunc(np.float64(frequency) * np.float64(2.0) ** 48 / np.float64(rate))
    return int(np.int64(word)) & 0xFFFFFFFFFFFFFFFF


def lines():
    out = ["phase\t%r\t%08X" % (d, phase_word(d)) for d in PHASES]
    out += ["frequency\t%r\t%r\t%016X" % (f, r, frequency_word(f, r)) for f, r in FREQUENCIES]
    return "\n".join(out) + "\n"


def main():
    text = lines()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("%s is not what make_oscillator_words.py writes" % sys.argv[2])
        return
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
