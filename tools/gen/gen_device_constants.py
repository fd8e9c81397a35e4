#!/usr/bin/python3
"""Generates the C++ records of the AWG device types' constants from their
data file (see transcribe_device_constants.py): one designated initializer
per device type, so that the compiler checks every field name and the order.
The column heads name the types: the enumerator and the name users write.

usage: gen_device_constants.py <device_constants.tsv> <out.inc>
"""
import sys

import tables


def main():
    header, *rows = tables.read_tsv(sys.argv[1])
    records = []
    for column, name in enumerate(header[1:], start=1):
        fields = [".type = DeviceType::%s" % name, '.name = "%s"' % name]
        fields += [".%s = %s" % (row[0], row[column]) for row in rows]
        records.append("    {" + ", ".join(fields) + "},")
    tables.write_include(sys.argv[2], "gen_device_constants.py", records)


if __name__ == "__main__":
    main()
