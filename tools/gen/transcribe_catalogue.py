#!/usr/bin/python3
"""Transcribes the compiler message catalogue from its reference document.

Reads the rows "| id | "text" |" of the catalogue table and writes one
"id<TAB>text" line per message, in id order, checking that the ids run from 0
without gaps. The output is the data file the build turns into C++.

usage: transcribe_catalogue.py <document.md> <first line> <last line> <out.tsv>
"""
import re
import sys


def main():
    source, first, last, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    with open(source, encoding="utf-8") as f:
        lines = f.read().split("\n")[first - 1:last]
    row = re.compile(r'^\| (\d+) \| "(.*)" \|$')
    entries = []
    for line in lines:
        m = row.match(line)
        if m:
            entries.append((int(m.group(1)), m.group(2)))
    ids = [i for i, _ in entries]
    if ids != list(range(len(ids))):
        sys.exit("catalogue ids are not 0..n-1 without gaps")
    for _, text in entries:
        if "\t" in text or "\\" in text:
            sys.exit("unexpected character in text: " + text)
    with open(out, "w", encoding="utf-8") as f:
        for i, text in entries:
            f.write("%d\t%s\n" % (i, text))
    print("%d messages" % len(entries))


if __name__ == "__main__":
    main()
