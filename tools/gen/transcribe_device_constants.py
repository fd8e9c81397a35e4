#!/usr/bin/python3
"""Transcribes the constants of the AWG device types from their reference
document into the data file the build turns into C++.

Reads the table "Values per device type" between two lines: a header of the
five device types by bit value and name, then one row per field. Writes the
header and one row per field, in the document's order (the order of the
record's fields after `type`):

    field<TAB>value for type 1<TAB>... <TAB>value for type 16

A value is the first word of its cell ("131072 (0x20000)" gives 131072); the
transcription checks that each is a number or a truth value and that the
record's every field has one row.

usage: transcribe_device_constants.py <document.md> <first line> <last line> <out.tsv>
"""
import re
import sys

import tables

TYPES = ["1 BRALOLI", "2 DORVIK", "4 BRALOQA", "8 FENWYQA", "16 FENWYSG"]
NUMBER = re.compile(r"^-?\d+(\.\d+)?(e\d+)?$")


def fail(message):
    tables.fail("transcribe_device_constants", message)


def main():
    lines = tables.read_section(*sys.argv[1:4])
    start = next((i for i, line in enumerate(lines) if line.startswith("Values per device type")), None)
    if start is None:
        fail("no table of values per device type")
    header, *body = tables.table_after(lines, start)
    if header[1:] != TYPES:
        fail("unexpected device types: %s" % header[1:])
    rows = []
    for cells in body:
        field = cells[0].strip("`")
        values = [c.split()[0] for c in cells[1:]]
        for v in values:
            if v not in ("true", "false") and not NUMBER.match(v):
                fail("not a value: %s (%s)" % (v, field))
        rows.append([field] + values)
    # every field of the record but its type has a row
    fields = [r[0] for r in rows]
    if len(fields) != len(set(fields)) or len(fields) != 27:
        fail("expected 27 fields once each, got %d" % len(fields))
    tables.write_tsv(sys.argv[4], [["field"] + [t.split()[1] for t in TYPES]] + rows)
    print("%d fields" % len(rows))


if __name__ == "__main__":
    main()
