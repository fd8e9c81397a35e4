#!/usr/bin/python3
"""Generates the C++ mnemonic table of the instruction set from its data file
(see transcribe_mnemonics.py): {"name", value, format, class, cycles} rows.

usage: gen_mnemonics.py <mnemonics.tsv> <out.inc>
"""
import sys

import tables


def main():
    rows = tables.read_tsv(sys.argv[1])
    tables.write_include(sys.argv[2], "gen_mnemonics.py",
                         ['    {"%s", 0x%s, %s, %s, %s},' % tuple(row) for row in rows])


if __name__ == "__main__":
    main()
