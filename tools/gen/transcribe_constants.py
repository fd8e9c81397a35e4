#!/usr/bin/python3
"""Transcribes the predefined constants of the sequencer language from their
reference document into the data file the build turns into C++.

Reads the section between two lines: the sample-rate table, the table of
device-specific constants, the lists of trigger indices and masks, the
selector table, the mathematical constants and the boolean literals. Writes
one row per constant, in the order the compiler adds them:

    name<TAB>value<TAB>device mask<TAB>kind<TAB>sample-rate flag

The value is the decimal text of the document ("-" for the sample-rate row,
whose value comes from the configuration), the mask the OR of the device-type
bits, the kind "none" or "bool". The transcription checks what the document
states about itself: 185 names in all, no name twice for one device type,
consecutive values where a range is given.

usage: transcribe_constants.py <document.md> <first line> <last line> <out.tsv>
"""
import re
import sys

import tables

ALL = 1 | 2 | 4 | 8 | 16
QUOTED = r'"([A-Za-z0-9_]+)"'


def fail(message):
    tables.fail("transcribe_constants", message)


def device_mask(text):
    """'1, 4' -> 5; 'all' -> 31; 'all but 8' -> 23."""
    text = text.strip()
    if text == "all":
        return ALL
    m = re.fullmatch(r"all but (\d+)", text)
    if m:
        return ALL & ~int(m.group(1))
    mask = 0
    for part in text.split(","):
        bit = int(part)
        if bit not in (1, 2, 4, 8, 16):
            fail("not a device type: " + part)
        mask |= bit
    return mask


def name_range(first, last):
    """'QA_INT_0' to 'QA_INT_9' -> the names with the numbers between."""
    a, b = re.fullmatch(r"(.*?)(\d+)(.*)", first), re.fullmatch(r"(.*?)(\d+)(.*)", last)
    if not a or not b or a.group(1) != b.group(1) or a.group(3) != b.group(3):
        fail("not a numbered range: %s to %s" % (first, last))
    return [(a.group(1) + str(n) + a.group(3), n) for n in range(int(a.group(2)), int(b.group(2)) + 1)]


def table_rows(lines, heading):
    """The cells of the rows of the table that follows a heading line."""
    start = next((i for i, line in enumerate(lines) if line.startswith(heading)), None)
    if start is None:
        fail("no table after: " + heading)
    return [cells for cells in tables.table_after(lines, start) if cells[0] != "device types"]


def paragraph(lines, prefix):
    for i, line in enumerate(lines):
        if line.startswith(prefix):
            text = line[len(prefix):]
            # a list may continue on the following line
            if not text.strip() and i + 1 < len(lines):
                text = lines[i + 1]
            return text
    fail("no paragraph starting with: " + prefix)


def transcribe(lines):
    rows = []

    def add(name, value, mask, kind="none", sample_rate=False):
        rows.append((name, str(value), mask, kind, sample_rate))

    # Sample-rate selectors: the names of each row take the values 0 to 13.
    for cells in table_rows(lines, "Sample-rate selectors"):
        names = re.findall(QUOTED, cells[1])
        if len(names) != 14:
            fail("a rate row does not have 14 names")
        for value, name in enumerate(names):
            add(name, value, device_mask(cells[0]))

    # Device-specific constants, with numbered ranges and the sample-rate row.
    for cells in table_rows(lines, "Device-specific constants"):
        devices, names, value = cells
        if devices == "see below":
            name = re.fullmatch(QUOTED, names).group(1)
            add(name, "-", ALL, sample_rate=True)
            continue
        mask = device_mask(devices)
        ranged = re.fullmatch(QUOTED + " to " + QUOTED, names)
        if ranged:
            if not value.startswith("2 to the power n for the name ending in n"):
                fail("unknown value rule: " + value)
            for name, n in name_range(ranged.group(1), ranged.group(2)):
                add(name, 2 ** n, mask)
            continue
        add(re.fullmatch(QUOTED, names).group(1), int(value.split()[0]), mask)

    # Trigger indices: "NAME" value, or "A" to "B" first to last.
    indices = []
    text = paragraph(lines, "Trigger bit indices, all device types (name, value):")
    for item in re.finditer(QUOTED + r'(?: to ' + QUOTED + r')? (-?\d+)(?: to (\d+))?', text):
        first, last, low, high = item.group(1), item.group(2), int(item.group(3)), item.group(4)
        if last:
            names = name_range(first, last)
            if int(high) - low + 1 != len(names):
                fail("index range %s does not match its values" % first)
            indices += [(name, low + i) for i, (name, _) in enumerate(names)]
        else:
            indices.append((first, low))
    if [v for _, v in indices] != list(range(32)):
        fail("trigger indices are not 0 to 31 in order")
    for name, value in indices:
        add(name, value, ALL)

    # Trigger masks: AWG_TRIGGER1..8, then 2^index for the listed names, with
    # the stated exception of bit 31 as a signed 32-bit number.
    text = paragraph(lines, "Trigger masks, all device types:")
    m = re.search(QUOTED + " to " + QUOTED + " are 1, 2, 4, ..., 128", text)
    if not m:
        fail("no AWG_TRIGGER range")
    for name, n in name_range(m.group(1), m.group(2)):
        add(name, 2 ** (n - 1), ALL)
    listed = text[text.index("index constant above:"):text.index("(so 1 up to")]
    masked = []
    for item in re.finditer(QUOTED + r'(?: to ' + QUOTED + r')?', listed):
        masked += [item.group(1)] if not item.group(2) else [n for n, _ in name_range(item.group(1), item.group(2))]
    exception = re.search(r'except ' + QUOTED + r', which is (-\d+)', text)
    if not exception:
        fail("no stated exception among the masks")
    masked.append(exception.group(1))
    index_of = dict(indices)
    for name in masked:
        index = index_of.get(name + "_INDEX")
        if index is None:
            fail("mask without index: " + name)
        add(name, int(exception.group(2)) if name == exception.group(1) else 2 ** index, ALL)
    unmasked = re.search(r"The indices (\d+) to (\d+) have no mask constant", text)
    expected_without = set(range(int(unmasked.group(1)), int(unmasked.group(2)) + 1))
    if {index_of[n + "_INDEX"] for n in masked} != set(range(32)) - expected_without:
        fail("the masks do not cover every index but those the document leaves without a mask")

    # Selectors: "NAME" value pairs per row.
    for cells in table_rows(lines, "Selectors:"):
        for name, value in re.findall(QUOTED + r" (\d+)", cells[1]):
            add(name, int(value), device_mask(cells[0]))

    # Mathematical constants: "NAME" (..., value) with the value last.
    text = paragraph(lines, "Mathematical constants, all device types")
    for name, inner in re.findall(QUOTED + r" \(([^)]*)\)", text):
        add(name, inner.split(",")[-1].strip(), ALL)

    # Boolean literals.
    text = paragraph(lines, "Boolean literals, all device types:")
    for name, value in re.findall(r'"(true|false)" (\d)', text):
        add(name, int(value), ALL, "bool")
    return rows


def check(rows):
    names = {r[0] for r in rows}
    if len(names) != 185:
        fail("expected 185 constant names, got %d" % len(names))
    for device in (1, 2, 4, 8, 16):
        seen = [r[0] for r in rows if r[2] & device]
        if len(seen) != len(set(seen)):
            fail("a name is defined twice for device type %d" % device)
    if rows[-2:] != [("true", "1", ALL, "bool", False), ("false", "0", ALL, "bool", False)]:
        fail("the boolean literals do not close the list")


def main():
    rows = transcribe(tables.read_section(*sys.argv[1:4]))
    check(rows)
    tables.write_tsv(sys.argv[4], [(name, value, mask, kind, 1 if sample_rate else 0)
                                   for name, value, mask, kind, sample_rate in rows])
    print("%d constants" % len(rows))


if __name__ == "__main__":
    main()
