#!/usr/bin/python3
"""Transcribes the calibration range lists of the impedance compensation from
their reference document into the data file the build turns into C++.

Reads the section between two lines: the ARVEL list of internal ranges (a
table), its one standard range (a sentence), the CIMRA list of internal ranges
(a table) and its standard and high-impedance lists (sentences). Writes one
row per range, in list order:

    list<TAB>index<TAB>voltage<TAB>current<TAB>current gain<TAB>voltage gain
        <TAB>4T short<TAB>4T open<TAB>4T load<TAB>4T load step
        <TAB>2T short<TAB>2T open<TAB>2T load<TAB>2T load step<TAB>copy 4T to 2T

Rules are comma-separated range indices, "-" for an empty rule. The
transcription checks every cell against what the document states about the
lists: their lengths (16, 1, 36, 3 and 6 ranges), indices in order, rules of
one or three indices inside their list, and that every rule of three indices
names, in this order, a range with the same current range, one with the same
voltage range and the one that shares neither.

usage: transcribe_calib_ranges.py <document.md> <first line> <last line> <out.tsv>
"""
import re
import sys

import tables

LENGTHS = {"arvel.internal": 16, "arvel.standard": 1, "cimra.internal": 36, "cimra.standard": 3,
           "cimra.highimpedance": 6}


def fail(message):
    tables.fail("transcribe_calib_ranges", message)


def number(text):
    try:
        return float(text)
    except ValueError:
        fail("not a number: %r" % text)


def rule(text):
    text = text.strip()
    if not text:
        return []
    return [int(part) for part in text.split(",")]


def row(list_name, index, voltage, current, gains=(1, 1), rules4t=([], [], []), step4t=2,
        rules2t=([], [], []), step2t=2, copy=False):
    return {"list": list_name, "index": index, "voltage": voltage, "current": current, "gains": gains,
            "rules4T": list(rules4t), "step4T": step4t, "rules2T": list(rules2t), "step2T": step2t, "copy": copy}


def table_rows(lines, heading):
    start = next((i for i, line in enumerate(lines) if line.startswith(heading)), None)
    if start is None:
        fail("no table after: " + heading)
    body = tables.table_after(lines, start)
    return body[1:]  # the header row


def sentence(lines, prefix):
    for line in lines:
        if line.startswith(prefix):
            return line[len(prefix):]
    fail("no sentence starting with: " + prefix)


def transcribe(lines):
    rows = []
    # ARVEL internal: index, voltage, current, gains, 4T short, 4T load; 2T = 4T (copied), load steps 2.
    for cells in table_rows(lines, "ARVEL `internalRanges`"):
        if len(cells) != 7:
            fail("an ARVEL row does not have 7 cells: %r" % cells)
        index, voltage, current, cgain, vgain, short, load = cells
        rows.append(row("arvel.internal", int(index), number(voltage), number(current), (int(cgain), int(vgain)),
                        (rule(short), [], rule(load)), copy=True))
    m = re.search(r"`standardRanges` gets one range: ([\d.e-]+) V, ([\d.e-]+) A, `ampCurrentGain` (\d+), "
                  r"`ampVoltageGain` (\d+); then `copyRules4TTo2T`", "\n".join(lines))
    if not m:
        fail("no ARVEL standard range")
    rows.append(row("arvel.standard", 0, number(m.group(1)), number(m.group(2)), (int(m.group(3)), int(m.group(4))),
                    copy=True))

    # CIMRA internal: index, voltage, current, 4T short, 4T load, 4T load step, 2T short, 2T load, 2T load step.
    for cells in table_rows(lines, "CIMRA `internalRanges`"):
        if len(cells) != 9:
            fail("a CIMRA row does not have 9 cells: %r" % cells)
        index, voltage, current, short4, load4, step4, short2, load2, step2 = cells
        rows.append(row("cimra.internal", int(index), number(voltage), number(current), (1, 1),
                        (rule(short4), [], rule(load4)), int(step4), (rule(short2), [], rule(load2)), int(step2)))

    text = sentence(lines, "CIMRA `standardRanges`: ")
    expected = ("index 0: 3 V, 0.01 A (all rules empty); index 1: 3 V, 1e-4 A with `rules4T` short = {0} and "
                "`rules4T` open = {0}; index 2: 3 V, 1e-6 A with the same two rules. Load steps 2, `rules2T` empty.")
    if text != expected:
        fail("the CIMRA standard list reads differently:\n" + text)
    rows.append(row("cimra.standard", 0, 3.0, 0.01))
    for index, current in ((1, 1e-4), (2, 1e-6)):
        rows.append(row("cimra.standard", index, 3.0, current, rules4t=([0], [0], [])))

    text = sentence(lines, "CIMRA `highImpedanceRanges`: ")
    m = re.fullmatch(r"index 0: 3 V, 0\.01 A \(all rules empty\); indices 1 to 5: 3 V with ([^;]*) A, each with "
                     r"`rules4T` short = \{0\} and `rules4T` open = \{0\}; `loadStep4T` = 3 for indices 4 and 5 "
                     r"\(1e-6 and 1e-7 A\), 2 otherwise; `loadStep2T` 2 and `rules2T` empty throughout\.", text)
    if not m:
        fail("the CIMRA high-impedance list reads differently:\n" + text)
    currents = [number(c) for c in re.split(r", | and ", m.group(1))]
    if len(currents) != 5:
        fail("expected 5 high-impedance currents, got %r" % currents)
    rows.append(row("cimra.highimpedance", 0, 3.0, 0.01))
    for index, current in enumerate(currents, 1):
        rows.append(row("cimra.highimpedance", index, 3.0, current, rules4t=([0], [0], []),
                        step4t=3 if index in (4, 5) else 2))
    return rows


def check(rows):
    for name, length in LENGTHS.items():
        members = [r for r in rows if r["list"] == name]
        if [r["index"] for r in members] != list(range(length)):
            fail("%s: expected indices 0 to %d, got %r" % (name, length - 1, [r["index"] for r in members]))
        for r in members:
            if r["voltage"] <= 0 or r["current"] <= 0:
                fail("%s %d: ranges must be positive" % (name, r["index"]))
            if r["step4T"] not in (2, 3) or r["step2T"] not in (2, 3):
                fail("%s %d: load steps are 2 or 3" % (name, r["index"]))
            for kind in ("rules4T", "rules2T"):
                for step, indices in enumerate(r[kind]):
                    if len(indices) not in (0, 1, 3):
                        fail("%s %d: a rule of %d indices" % (name, r["index"], len(indices)))
                    if any(i >= length for i in indices):
                        fail("%s %d: a rule leaves the list" % (name, r["index"]))
                    if len(indices) == 3:
                        a, b, c = (members[i] for i in indices)
                        if not (a["current"] == r["current"] and b["voltage"] == r["voltage"]
                                and c["current"] != r["current"] and c["voltage"] != r["voltage"]
                                and a["voltage"] == c["voltage"] and b["current"] == c["current"]):
                            fail("%s %d: the %s rule of step %d is not same current, same voltage, neither"
                                 % (name, r["index"], kind, step))
        if any(r["rules4T"][1] or r["rules2T"][1] for r in members if r["list"].endswith("internal")):
            fail("%s: an internal range has an open rule" % name)


def cells(r):
    def text(indices):
        return ",".join(str(i) for i in indices) if indices else "-"

    return [r["list"], r["index"], repr(r["voltage"]), repr(r["current"]), r["gains"][0], r["gains"][1],
            *[text(x) for x in r["rules4T"]], r["step4T"], *[text(x) for x in r["rules2T"]], r["step2T"],
            1 if r["copy"] else 0]


def main():
    rows = transcribe(tables.read_section(*sys.argv[1:4]))
    check(rows)
    with open(sys.argv[4], "w", encoding="utf-8") as f:
        f.write("# Calibration ranges of the impedance compensation, transcribed by tools/gen/transcribe_calib_ranges.py.\n")
        f.write("# list, index, voltage (V), current (A), amplifier current gain, amplifier voltage gain,\n")
        f.write("# 4T rules short/open/load, 4T load step, 2T rules short/open/load, 2T load step, copy 4T rules to 2T\n")
        for r in rows:
            f.write("\t".join(str(c) for c in cells(r)) + "\n")
    print("%d ranges" % len(rows))


if __name__ == "__main__":
    main()
