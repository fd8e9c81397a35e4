#!/usr/bin/python3
"""Generates the C++ table of the impedance compensation's calibration ranges
from their data file (see transcribe_calib_ranges.py).

Each output row is {list, voltage, current, current gain, voltage gain,
{4T rules}, 4T load step, {2T rules}, 2T load step, copy 4T rules to 2T}, in
list order; a rule is {index count, {indices}}.

usage: gen_calib_ranges.py <calib_ranges.tsv> <out.inc>
"""
import sys

import tables

LISTS = {"arvel.internal": "ArvelInternal", "arvel.standard": "ArvelStandard", "cimra.internal": "CimraInternal",
         "cimra.standard": "CimraStandard", "cimra.highimpedance": "CimraHighImpedance"}


def rule(text):
    indices = [] if text == "-" else [int(i) for i in text.split(",")]
    if len(indices) > 3:
        tables.fail("gen_calib_ranges", "a rule of more than 3 indices")
    return "{%d, {%s}}" % (len(indices), ", ".join(str(i) for i in indices))


def main():
    rows = []
    for cells in tables.read_tsv(sys.argv[1]):
        if cells[0].startswith("#"):
            continue
        if len(cells) != 15:
            tables.fail("gen_calib_ranges", "a row without 15 cells: %r" % cells)
        name, _, voltage, current, cgain, vgain, s4, o4, l4, step4, s2, o2, l2, step2, copy = cells
        rows.append("    {CalibRangeList::%s, %sF, %sF, %d, %d, {{%s, %s, %s}}, %d, {{%s, %s, %s}}, %d, %s}," % (
            LISTS[name], repr(float(voltage)), repr(float(current)), int(cgain), int(vgain), rule(s4), rule(o4),
            rule(l4), int(step4), rule(s2), rule(o2), rule(l2), int(step2), "true" if copy == "1" else "false"))
    tables.write_include(sys.argv[2], "gen_calib_ranges.py", rows)


if __name__ == "__main__":
    main()
