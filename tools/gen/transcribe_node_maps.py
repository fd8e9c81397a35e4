#!/usr/bin/python3
"""Transcribes the node-path register maps of the sequencer's node writes from
their reference document into the data file the build turns into C++.

Reads the section between two lines: one table per device type whose rows are
path patterns with index ranges ("demods/n/... (n = 0-7)"), a row address
(an expression in the indices, "0x1500 + 0x80·n") and members ("rate +0xC
float; oscselect +0x10 int32, direct, code 0x30000040 + 0x4·n"), the BRALOQA
paragraph that takes a list of BRALOLI rows over, and the paragraph that
settles which register the BRALO auxiliary-output offset node occupies.
Writes every path, expanded, one per line, grouped by device type and sorted
by path within each:

    device type<TAB>path<TAB>address<TAB>kind<TAB>mode<TAB>code

with the address and the code as 0x hexadecimal numbers, the kind one of
int32, int64, float, double, frequency, phase and the mode indirect or direct.
The transcription checks what the document states about itself: the number of
paths of every row and of every device type, and no path twice.

usage: transcribe_node_maps.py <document.md> <first line> <last line> <out.tsv>
"""
import ast
import operator
import re
import sys

import tables

KINDS = ("int32", "int64", "float", "double", "frequency", "phase")
DEVICES = {"BRALOLI": 1, "DORVIK": 2, "BRALOQA": 4, "FENWYQA": 8, "FENWYSG": 16}
INDEX = re.compile(r"([a-z]) = (\d+)-(\d+)")


def fail(message):
    tables.fail("transcribe_node_maps", message)


def evaluate(expression, indices):
    """An address or code expression of the document ("0x1500 + 0x80·n",
    "0x9C + 0xC·(n mod 2)") for the given index values: numbers, the index
    names, +, the product sign and mod, nothing else."""
    text = expression.replace("·", "*").replace(" mod ", " % ")
    operators = {ast.Add: operator.add, ast.Mult: operator.mul, ast.Mod: operator.mod}

    def walk(node):
        if isinstance(node, ast.Expression):
            return walk(node.body)
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name) and node.id in indices:
            return indices[node.id]
        if isinstance(node, ast.BinOp) and type(node.op) in operators:
            return operators[type(node.op)](walk(node.left), walk(node.right))
        fail("not an address expression: " + expression)

    return walk(ast.parse(text, mode="eval"))


def index_ranges(pattern):
    """'demods/n/… (n = 0-7)' -> ('demods/n/…', [('n', 0, 7)])."""
    m = re.fullmatch(r"(.*?)(?: \((.*)\))?", pattern)
    ranges = [(name, int(a), int(b)) for name, a, b in INDEX.findall(m.group(2) or "")]
    return m.group(1), ranges


def combinations(ranges):
    if not ranges:
        yield {}
        return
    (name, first, last), rest = ranges[0], ranges[1:]
    for value in range(first, last + 1):
        for others in combinations(rest):
            yield dict(others, **{name: value})


def substitute(pattern, indices):
    return "/".join(str(indices[part]) if part in indices else part for part in pattern.split("/"))


def parse_member(text, absolute, offset_rule):
    """(name or None for the path itself, offset expression, kind, mode, code expression)."""
    text = text.strip()
    m = re.fullmatch(r"offset \(see Left to the implementer\)", text)
    if m:
        return ("offset",) + offset_rule
    parts = [p.strip() for p in text.split(",")]
    head = parts[0]
    if head.startswith("(the path itself) "):
        name, offset, kind = None, "0", head[len("(the path itself) "):]
    elif absolute:
        name, offset, kind = head.split(" ")
    else:
        name, offset, kind = head.split(" ")
        if not offset.startswith("+"):
            fail("member without offset: " + text)
        offset = offset[1:]
    if kind not in KINDS:
        fail("unknown kind in: " + text)
    mode, code = "indirect", "0"
    if len(parts) > 1:
        if parts[1] != "direct" or len(parts) != 3 or not parts[2].startswith("code "):
            fail("unexpected member options: " + text)
        mode, code = "direct", parts[2][len("code "):]
    return name, offset, kind, mode, code


def expand_row(cells, offset_rule):
    """Every path of one table row with its entry, checked against the row's count."""
    pattern, ranges = index_ranges(cells[0])
    absolute = cells[2] == "absolute, per member"
    entries = []
    for member in cells[3].split(";"):
        name, offset, kind, mode, code = parse_member(member, absolute, offset_rule)
        for indices in combinations(ranges):
            base = 0 if absolute else evaluate(cells[2], indices)
            if name is None:
                path = substitute(pattern, indices)
            else:
                if not pattern.endswith("/…"):
                    fail("members on a row that is no folder: " + cells[0])
                path = substitute(pattern[:-1], indices) + name
            entries.append((path, base + evaluate(offset, indices), kind, mode, evaluate(code, indices)))
    if len(entries) != int(cells[1]):
        fail("row %s: %d paths, the document says %s" % (cells[0], len(entries), cells[1]))
    return pattern, entries


def device_tables(lines):
    """{device name: (stated path count, [table rows]), ...} and the line indices of the headings."""
    found = {}
    for i, line in enumerate(lines):
        m = re.match(r"^(BRALOLI|DORVIK|BRALOQA|FENWYQA|FENWYSG) \(device type (\d+)\), (\d+) paths", line)
        if m:
            if DEVICES[m.group(1)] != int(m.group(2)):
                fail("device type number of " + m.group(1))
            found[m.group(1)] = (int(m.group(3)), i)
    if set(found) != set(DEVICES):
        fail("not every device type has its paths")
    return found


def auxiliary_offset_rule(lines):
    """The entry the auxiliary-output offset member keeps: the later of its two
    insertions, whose address and kind the document's open point names."""
    text = " ".join(lines)
    m = re.search(r"later, between limitupper .*? as \{0x([0-9A-F]+) \+ 0x40·n, (\w+), (indirect|direct)\}", text)
    if not m:
        fail("no entry for the auxiliary-output offset")
    return "0x%X" % (int(m.group(1), 16) - 0xD700), m.group(2), m.group(3), "0"


def main():
    lines = tables.read_section(*sys.argv[1:4])
    headings = device_tables(lines)
    offset_rule = auxiliary_offset_rule(lines)
    maps = {}
    rows_by_pattern = {}
    for device in ("BRALOLI", "DORVIK", "FENWYQA", "FENWYSG"):
        count, start = headings[device]
        entries = []
        for cells in tables.table_after(lines, start)[1:]:
            pattern, row = expand_row(cells, offset_rule)
            if device == "BRALOLI":
                rows_by_pattern.setdefault(pattern, []).extend(row)
            entries.extend(row)
        maps[device] = (count, entries)

    # BRALOQA: the listed BRALOLI rows, oscs/0/freq of the row oscs/n/freq, and its own table.
    count, start = headings["BRALOQA"]
    m = re.search(r"of the rows (.*?) \(\d+ paths\) with the same addresses", lines[start])
    if not m:
        fail("no list of the BRALOLI rows BRALOQA takes over")
    entries = []
    for item in m.group(1).split(", "):
        item = re.sub(r" \(\d+ paths\)$", "", item)
        both = item.startswith("both rows ")
        pattern = item[len("both rows "):] if both else item
        if pattern not in rows_by_pattern:
            fail("BRALOQA names an unknown BRALOLI row: " + pattern)
        entries.extend(rows_by_pattern[pattern])
    single = re.search(r"of the BRALOLI row (\S+) only (\S+) \(", lines[start])
    if not single:
        fail("no single path BRALOQA takes from a BRALOLI row")
    entries.extend(e for e in rows_by_pattern[single.group(1)] if e[0] == single.group(2))
    for cells in tables.table_after(lines, start + 1)[1:]:
        path, address, kind, mode, code = cells
        if kind not in KINDS or mode not in ("indirect", "direct"):
            fail("BRALOQA row: " + " | ".join(cells))
        entries.append((path, int(address, 16), kind, mode, int(code, 16)))
    maps["BRALOQA"] = (count, entries)

    out = []
    for device, bit in sorted(DEVICES.items(), key=lambda d: d[1]):
        count, entries = maps[device]
        paths = [e[0] for e in entries]
        if len(set(paths)) != len(paths):
            fail("%s: a path appears twice" % device)
        if len(entries) != count:
            fail("%s: %d paths, the document says %d" % (device, len(entries), count))
        for path, address, kind, mode, code in sorted(entries, key=lambda e: e[0].encode()):
            out.append([device, path, "0x%X" % address, kind, mode, "0x%X" % code])
        print("%s: %d paths" % (device, count))
    tables.write_tsv(sys.argv[4], out)


if __name__ == "__main__":
    main()
