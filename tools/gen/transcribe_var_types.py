#!/usr/bin/python3
"""Transcribes the table by which two variable types of the sequencer language
combine in an operation, from its reference document into the data file the
build turns into C++.

Reads the 7 x 7 table "| left \\ right | 0 | ... | 6 |" between two lines: one
row per left operand type ("0 notype" ... "6 cvar"), one column per right
operand type, each cell a type number. Writes one line per left type: the type
name, then the seven combined type numbers. The transcription checks that the
rows and columns run from 0 to 6 and that every cell is a type number.

usage: transcribe_var_types.py <document.md> <first line> <last line> <out.tsv>
"""
import sys

import tables

NAMES = ["notype", "void", "var", "string", "const", "wave", "cvar"]


def fail(message):
    tables.fail("transcribe_var_types", message)


def main():
    lines = tables.read_section(*sys.argv[1:4])
    start = next((i for i, line in enumerate(lines) if line.startswith("| left \\ right |")), None)
    if start is None:
        fail("no combination table")
    header, *body = tables.table_after(lines, start)
    if header[1:] != [str(n) for n in range(7)]:
        fail("the columns are not the types 0 to 6")
    rows = []
    for cells in body:
        number, name = cells[0].split()
        if int(number) != len(rows) or name != NAMES[len(rows)]:
            fail("row %d is %s" % (len(rows), cells[0]))
        values = [int(c) for c in cells[1:]]
        if len(values) != 7 or any(v not in range(7) for v in values):
            fail("row %s does not hold seven type numbers" % name)
        rows.append([name] + [str(v) for v in values])
    if len(rows) != 7:
        fail("expected 7 rows, got %d" % len(rows))
    tables.write_tsv(sys.argv[4], rows)
    print("%d rows" % len(rows))


if __name__ == "__main__":
    main()
