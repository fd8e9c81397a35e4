#!/usr/bin/python3
"""Generates the C++ table of the compiler message catalogue from its data file.

Each line of the input is "id<TAB>text"; the output is an include file of
{id, "text", placeholderCount} initialisers.

usage: gen_messages.py <catalogue.tsv> <out.inc>
"""
import re
import sys

import tables


def cxx_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    rows = []
    for ident, text in tables.read_tsv(sys.argv[1]):
        places = [int(p) for p in re.findall(r"%(\d+)%", text)]
        rows.append("    {%s, %s, %d}," % (ident, cxx_string(text), max(places, default=0)))
    tables.write_include(sys.argv[2], "gen_messages.py", rows)


if __name__ == "__main__":
    main()
