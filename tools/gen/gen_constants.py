#!/usr/bin/python3
"""Generates the C++ table of the sequencer language's predefined constants
from their data file (see transcribe_constants.py).

Each output row is {name, value, device-type mask, value kind, is-sample-rate},
in the order in which the compiler adds them. The sample-rate row has no value
of its own: the compiler fills it from its configuration.

usage: gen_constants.py <constants.tsv> <out.inc>
"""
import sys

import tables

KINDS = {"none": 0, "bool": 1}


def main():
    rows = []
    for name, value, mask, kind, sample_rate in tables.read_tsv(sys.argv[1]):
        number = "0.0" if value == "-" else repr(float(value))
        rows.append('    {"%s", %s, %d, %d, %s},' % (name, number, int(mask), KINDS[kind],
                                                     "true" if sample_rate == "1" else "false"))
    tables.write_include(sys.argv[2], "gen_constants.py", rows)


if __name__ == "__main__":
    main()
