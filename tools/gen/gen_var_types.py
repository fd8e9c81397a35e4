#!/usr/bin/python3
"""Generates the C++ table of how two variable types combine from its data
file (see transcribe_var_types.py): rows of the left operand's type, columns
of the right operand's, each cell the combined type.

usage: gen_var_types.py <var_type_combinations.tsv> <out.inc>
"""
import sys

import tables

ENUMERATORS = ["varNotype", "varVoid", "varVar", "varString", "varConst", "varWave", "varCvar"]


def main():
    rows = tables.read_tsv(sys.argv[1])
    tables.write_include(sys.argv[2], "gen_var_types.py",
                         ["    {%s}, // %s" % (", ".join(ENUMERATORS[int(v)] for v in row[1:]), row[0]) for row in rows])


if __name__ == "__main__":
    main()
