#!/usr/bin/python3
"""Time and memory of reading settings files and user compensation files of several shapes, each read
in a program of its own under /usr/bin/time -v: the file's size, whether it was read or refused, the
largest resident size, its ratio to the file and the time.

    /usr/bin/python3 tests/support/file_reading_memory.py build [shape ...]

The shapes: settings files as the writer lays them out (devices of 10,000 setting nodes, up to the
largest file that is read), of millions of empty unknown elements, of a million elements with text;
compensation files of 36 conditions with every data list (numbers written in full, and written short),
of one grid of millions of points without data lists, of data lists of plain numbers. A read is meant
to take at most five times the file plus 64 MB, or to be refused."""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

MB = 1 << 20


def settings_devices(target):
    """Devices of 10,000 setting nodes each, in the writer's layout, up to `target` bytes."""
    head = ('<?xml version="1.0" encoding="utf-8"?>\n<settings format="6">\n  <head>\n'
            '    <version>22.2</version>\n    <revision>26577</revision>\n    <modified>1646042400</modified>\n'
            '  </head>\n')
    values = ["0", "1", "0.10000000000000001", "1674.107177734375", "1.0000000000000001e-05", "12"]
    leaves = ["enable", "input", "level", "hysteresis", "timeconstant", "rate", "order", "phaseshift", "value",
              "inputchannel"]

    def device(n):
        lines = ['  <deviceSettings deviceType="CIMRALI" deviceSerial="dev%d">' % (3000 + n),
                 "    <options>", "      <option>MD</option>", "      <option>PID</option>", "    </options>",
                 "    <nodes>", "      <thresholds>"]
        for ch in range(1000):
            lines.append("        <ch%d>" % ch)
            for k, leaf in enumerate(leaves):
                lines.append("          <%s>%s</%s>" % (leaf, values[(ch + k) % len(values)], leaf))
            lines.append("        </ch%d>" % ch)
        lines += ["      </thresholds>", "    </nodes>", "  </deviceSettings>"]
        return "\n".join(lines) + "\n"

    text = head
    n = 0
    while True:
        one = device(n)
        if len(text) + len(one) + 12 > target:
            break
        text += one
        n += 1
    return text + "</settings>\n"


def settings_elements(count, element):
    return ('<settings><deviceSettings deviceType="CIMRALI" deviceSerial="dev3000"><options/><nodes>' +
            element * count + "</nodes></deviceSettings></settings>")


def compensation(conditions, points, number):
    lists = ["SHORT", "OPEN", "LOAD", "COMMONMODE", "SHORT2PT", "LOAD2PT"]
    traces = []
    for c in range(conditions):
        trace = {"FREQUENCY": [number(c, i, 0) for i in range(points)]}
        for k, key in enumerate(lists):
            trace[key] = [[number(c, i, 2 * k + 1), number(c, i, 2 * k + 2)] for i in range(points)]
        traces.append({"CONDITION": {"VOLTAGERANGES": [1.0], "CURRENTRANGES": [0.01], "SHORTRL": [0, 0]},
                       "TRACE": trace})
    return json.dumps({"HEADER": {"MODE": "SOL", "DEVICE": "dev1000"}, "TRACES": traces})


def full_number(c, i, k):
    return (c + 1) * 1.2345678901234567e-05 * (i + 1) + k / 3.0


def short_number(c, i, k):
    return i + 0.5 if k % 2 else -i


def one_grid(size, entry):
    head = '{"TRACES":[{"CONDITION":{"VOLTAGERANGES":1,"CURRENTRANGES":1},"TRACE":{"%s":[' % entry[0]
    body = entry[1] * ((size - len(head) - 8) // len(entry[1]))
    return head + body.rstrip(",") + "]}}]}"


SHAPES = {
    "settings-devices-31MB": ("settings", lambda: settings_devices(31 * MB)),
    "settings-devices-8MB": ("settings", lambda: settings_devices(8 * MB)),
    "settings-empty-elements-31MB": ("settings", lambda: settings_elements(3_200_000, "<unknown/>")),
    "settings-text-elements-1M": ("settings", lambda: settings_elements(1_000_000, "<x>0.10000000000000001</x>")),
    "compensation-full-numbers-63MB": ("compensation", lambda: compensation(36, 6900, full_number)),
    "compensation-full-numbers-32MB": ("compensation", lambda: compensation(36, 3500, full_number)),
    "compensation-short-numbers-63MB": ("compensation", lambda: compensation(36, 16000, short_number)),
    "compensation-grid-only-63MB": ("compensation", lambda: one_grid(63 * MB, ("FREQUENCY", "1,"))),
    "compensation-plain-entries-63MB": ("compensation", lambda: one_grid(63 * MB, ("SHORT", "1,"))),
}


def measure(build, kind, path, folder):
    if kind == "settings":
        command = [os.path.join(build, "tests/settingsfile/settings_read_tool"), path]
    else:
        command = [os.path.join(build, "tests/impedance/calib_image_tool"), path, "dev1000", os.devnull]
    times = os.path.join(folder, "time.txt")
    # The program's own output may be long (a log line per bad entry): only its first line is kept.
    with tempfile.TemporaryFile() as output:
        code = subprocess.run(["/usr/bin/time", "-v", "-o", times] + command, stdout=output,
                              stderr=subprocess.STDOUT).returncode
        output.seek(0)
        first = output.read(4096).decode(errors="replace").splitlines()
    with open(times) as f:
        report = f.read()
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", report).group(1)) * 1024
    elapsed = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", report).group(1)
    seconds = sum(float(part) * 60 ** n for n, part in enumerate(reversed(elapsed.split(":"))))
    return rss, seconds, code, first[0] if first else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder, with settings_read_tool and calib_image_tool")
    parser.add_argument("shapes", nargs="*", choices=[[]] + list(SHAPES), metavar="shape",
                        help="shapes to measure (all by default): " + ", ".join(SHAPES))
    arguments = parser.parse_args()
    names = arguments.shapes or list(SHAPES)
    print("%-34s %8s %9s %6s %8s  %s" % ("shape", "file MB", "RSS MB", "ratio", "time s", "outcome"))
    with tempfile.TemporaryDirectory() as folder:
        for name in names:
            kind, make = SHAPES[name]
            path = os.path.join(folder, name + (".xml" if kind == "settings" else ".cal"))
            with open(path, "w") as f:
                f.write(make())
            size = os.path.getsize(path)
            rss, seconds, code, outcome = measure(arguments.build, kind, path, folder)
            print("%-34s %8.1f %9.1f %6.1f %8.2f  %s" % (name, size / MB, rss / MB, rss / size, seconds,
                                                       "read" if code == 0 else "refused: " + outcome[-60:]))
            os.remove(path)


if __name__ == "__main__":
    main()
