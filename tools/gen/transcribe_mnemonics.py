#!/usr/bin/python3
"""Transcribes the mnemonic table of the sequencer's instruction set from its
reference document into the data file the build turns into C++.

Reads the table "| mnemonic | value | format | class | cycles |" between two
lines and writes one line per mnemonic, in the document's order (sorted by
name, so that the first match of a shared value is the one listings use):

    mnemonic<TAB>value (8 hexadecimal digits)<TAB>format<TAB>class<TAB>cycles

The transcription checks that the names are sorted and unique and that every
value is a 32-bit hexadecimal number.

usage: transcribe_mnemonics.py <document.md> <first line> <last line> <out.tsv>
"""
import re
import sys

import tables

ROW = re.compile(r'^\| "([a-z]+)" \| 0x([0-9A-F]{8}) \| (\d) \| (\d) \| (\d) \|$')


def fail(message):
    tables.fail("transcribe_mnemonics", message)


def main():
    lines = tables.read_section(*sys.argv[1:4])
    if not any(line.startswith("| mnemonic | value | format | class | cycles |") for line in lines):
        fail("no mnemonic table")
    rows = [m.groups() for m in map(ROW.match, lines) if m]
    names = [r[0] for r in rows]
    if not rows or names != sorted(names) or len(names) != len(set(names)):
        fail("the mnemonics are not sorted and unique")
    tables.write_tsv(sys.argv[4], rows)
    print("%d mnemonics" % len(rows))


if __name__ == "__main__":
    main()
