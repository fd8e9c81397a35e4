#!/usr/bin/python3
"""Writes the seed corpus of the calibration JSON and user compensation file fuzz targets: documents
well-formed and broken (the same seeds serve both, since a file holds the JSON text)."""
import json
import os
import sys

LISTS = ["SHORT", "OPEN", "LOAD", "COMMONMODE", "SHORT2PT", "LOAD2PT"]


def trace(points, **condition):
    cond = {"FLAGS": 0, "VOLTAGECHANNEL": 0, "VOLTAGERANGES": [1.0], "CURRENTCHANNEL": 0,
            "CURRENTRANGES": [0.01], "OUTPUTCHANNEL": 0, "EXTVOLTAGEGAIN": 1, "EXTCURRENTGAIN": 1,
            "VOLTAGEOFFSET": 0, "CURRENTOFFSET": 0, "SHORTRL": [0, 0], "OPENRC": [1e18, 0], "LOADRC": [1000, 0]}
    cond.update(condition)
    lists = {key: [[i + 0.5, -i] for i in range(points)] for key in LISTS}
    return {"CONDITION": cond, "TRACE": {"FREQUENCY": [100.0 * (i + 1) for i in range(points)], **lists}}


HEADER = {"MODE": "SOL", "VERSION": 1, "TIME": "2024/01/01 00:00:00", "DEVICE": "dev1000", "COMMENT": "c&d",
          "PREAMP": "", "LASTINTERNALCALIB": "", "START": 100, "STOP": 300, "POINTS": 3, "COMPDELAY": [1e-9, 2e-9],
          "FREQLIMIT4T": [[0.01, 1e7]] * 8, "FREQLIMIT2T": [[0.01, 1e7]] * 8, "CURRENTINPUT": "CURRENTINPUT1",
          "VOLTAGEINPUT": "AUXIN1"}

SEEDS = {
    "full": json.dumps({"HEADER": HEADER, "TRACES": [trace(3), trace(3, SHORT2TRL=[1, 2], OPEN2TRC=[3, 4],
                                                                     LOAD2TRC=[5, 6])]}, indent=1),
    "internal": json.dumps({"HEADER": dict(HEADER, MODE="INTERNAL"), "TRACES": [trace(2)]}),
    "internal_other_device": json.dumps({"HEADER": {"DEVICE": "dev2", "MODE": "internal"}}),
    "no_header": json.dumps({"TRACES": [trace(1)]}),
    "short_tables": json.dumps({"HEADER": {"FREQLIMIT4T": [[1, 2]], "FREQLIMIT2T": [[1, 2, 3]]},
                                "TRACES": [trace(2)]}),
    "malformed_pairs": '{"TRACES":[{"CONDITION":{"VOLTAGERANGES":3,"CURRENTRANGES":"1","SHORTRL":[1]},'
                       '"TRACE":{"FREQUENCY":[1,2],"SHORT":[[1,2,3],4],"load0":[[1,1]]}}]}',
    "strings_as_numbers": '{"header":{"start":"80","points":" 7 ","version":"+2"}}',
    "repeated_keys": '{"HEADER":{"COMPDELAY":[1],"COMPDELAY":[2]},"HEADER":{"STOP":5},"TRACES":[],"TRACES":[1]}',
    "bad_number": '{"HEADER":{"VERSION":-1}}',
    "broken": '{"HEADER": {"MODE": "SO"',
    "deep": "[" * 40 + "]" * 40,
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, text in SEEDS.items():
        with open(os.path.join(out, name + ".json"), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
