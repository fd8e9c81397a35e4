#!/usr/bin/python3
"""Transcribes the table of the sequencer language's built-in functions from
their reference document into the data file the build turns into C++.

Reads the section between two lines: the table "| name | Part | devices |
remarks |", the table of deprecated names and the sentence that lists the
names refused in FIFO play mode. Writes one line per name, in the document's
order:

    name<TAB>member<TAB>device mask<TAB>replacements<TAB>fifo

The member is the name of the function the built-in shares ("same member as
`setID`"), else the name itself; the device mask is the OR of the device-type
bits, "any" when the built-in makes no device check of its own and 0 when it
is refused everywhere; the replacements of a deprecated name are joined by
",", "-" when the name is not deprecated; fifo is 1 for a name refused in FIFO
play mode. The transcription checks what the document states about itself:
74 names sharing 69 members, 7 deprecated names, 5 FIFO-refused names.

usage: transcribe_builtins.py <document.md> <first line> <last line> <out.tsv>
"""
import re
import sys

import tables

DEVICES = {"BRALOLI": 1, "DORVIK": 2, "BRALOQA": 4, "FENWYQA": 8, "FENWYSG": 16}


def fail(message):
    tables.fail("transcribe_builtins", message)


def name_of(cell):
    m = re.fullmatch(r"`([A-Za-z]+)`", cell)
    if not m:
        fail("not a built-in name: " + cell)
    return m.group(1)


def device_mask(cell):
    if cell == "any":
        return "any"
    if cell == "all five":
        return "31"
    if cell.startswith("none"):
        return "0"
    mask = 0
    for part in cell.split(","):
        part = part.strip()
        if part not in DEVICES:
            fail("not a device type: " + part)
        mask |= DEVICES[part]
    return str(mask)


def main():
    lines = tables.read_section(*sys.argv[1:4])
    start = next((i for i, line in enumerate(lines) if line.startswith("| name | Part | devices | remarks |")), None)
    if start is None:
        fail("no table of built-in names")
    rows = []
    for cells in tables.table_after(lines, start)[1:]:
        name = name_of(cells[0])
        shared = re.search(r"same member as `([A-Za-z]+)`", cells[3])
        rows.append([name, shared.group(1) if shared else name, device_mask(cells[2]), "-", 0])
    by_name = {row[0]: row for row in rows}

    start = next((i for i, line in enumerate(lines) if line.startswith("| deprecated name | replacements |")), None)
    if start is None:
        fail("no table of deprecated names")
    deprecated = tables.table_after(lines, start)[1:]
    for cells in deprecated:
        name = name_of(cells[0])
        replacements = [name_of(c.strip()) for c in cells[1].split(",")]
        if name not in by_name:
            fail("deprecated name without built-in: " + name)
        by_name[name][3] = ",".join(replacements)

    fifo_line = next((line for line in lines if line.startswith("`fifoIncompatible`, exactly:")), None)
    if fifo_line is None:
        fail("no list of names refused in FIFO play mode")
    fifo = re.findall(r"`([A-Za-z]+)`", fifo_line.split(":", 1)[1])
    for name in fifo:
        if name not in by_name:
            fail("FIFO-refused name without built-in: " + name)
        by_name[name][4] = 1

    members = {row[1] for row in rows}
    if len(rows) != 74 or len(by_name) != 74 or len(members) != 69 or len(deprecated) != 7 or len(fifo) != 5:
        fail("expected 74 names, 69 members, 7 deprecated and 5 FIFO-refused names, found %d, %d, %d, %d"
             % (len(rows), len(members), len(deprecated), len(fifo)))
    for row in rows:
        if row[1] not in by_name or by_name[row[1]][1] != row[1]:
            fail("%s shares the member of %s, which is no built-in of its own" % (row[0], row[1]))
    tables.write_tsv(sys.argv[4], rows)
    print("%d built-in names, %d members" % (len(rows), len(members)))


if __name__ == "__main__":
    main()
