#!/usr/bin/python3
"""Generates the C++ tables of the node-path register maps from their data file
(see transcribe_node_maps.py): per device type one array of
{path, address, kind, mode, code} rows, sorted by path so that a look-up is a
binary search.

usage: gen_node_maps.py <node_maps.tsv> <out.inc>
"""
import sys

import tables

KINDS = {"int32": "int32", "int64": "int64", "float": "float32", "double": "float64",
         "frequency": "frequency", "phase": "phase"}
DEVICES = ("BRALOLI", "DORVIK", "BRALOQA", "FENWYQA", "FENWYSG")


def main():
    by_device = {d: [] for d in DEVICES}
    for device, path, address, kind, mode, code in tables.read_tsv(sys.argv[1]):
        by_device[device].append((path, int(address, 16), KINDS[kind], mode, int(code, 16)))
    lines = []
    for device in DEVICES:
        rows = by_device[device]
        if [r[0].encode() for r in rows] != sorted(r[0].encode() for r in rows):
            tables.fail("gen_node_maps", device + " paths are not sorted")
        lines.append("const NodeMapEntry %sNodes[] = {" % device.lower())
        for path, address, kind, mode, code in rows:
            lines.append('    {"%s", {0x%X, NodeValueKind::%s, NodeWriteMode::%s, 0x%Xu}},'
                         % (path, address, kind, mode, code))
        lines.append("};")
    lines.append("const NodeMapEntry *const nodeMapBegin[] = {%s};"
                 % ", ".join("%sNodes" % d.lower() for d in DEVICES))
    lines.append("const size_t nodeMapSize[] = {%s};"
                 % ", ".join("std::size(%sNodes)" % d.lower() for d in DEVICES))
    tables.write_include(sys.argv[2], "gen_node_maps.py", lines)


if __name__ == "__main__":
    main()
