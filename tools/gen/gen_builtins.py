#!/usr/bin/python3
"""Generates the C++ table of the sequencer language's built-in names from their
data file (see transcribe_builtins.py): one row per name with the member it
calls, the member's name (which device messages show), the device mask (-1 when
the built-in makes no device check), the replacements of a deprecated name and
whether FIFO play mode refuses it.

usage: gen_builtins.py <builtins.tsv> <out.inc>
"""
import sys

import tables


def main():
    lines = []
    for name, member, mask, replacements, fifo in tables.read_tsv(sys.argv[1]):
        names = [] if replacements == "-" else replacements.split(",")
        quoted = ", ".join('"%s"' % r for r in names)
        lines.append('    {"%s", &CustomFunctions::%s, "%s", %s, {%s}, %s},'
                     % (name, member, member, "-1" if mask == "any" else mask, quoted,
                        "true" if fifo == "1" else "false"))
    tables.write_include(sys.argv[2], "gen_builtins.py", lines)


if __name__ == "__main__":
    main()
