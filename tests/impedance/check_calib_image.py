"""Reads the binary calibration images that calib_image_tool makes of user compensation files with
Python's struct, independently of the writer: every header field, limit row, record offset, reference
and data point against the calibration JSON text the file holds (written here with Python's json)."""
import json
import math
import os
import struct
import subprocess

import pytest

from calib_image import DEFAULT_2T, DEFAULT_4T, LISTS, field, read_image


def tool():
    path = os.environ.get("VEXAL_CALIB_IMAGE_TOOL")
    if not path:
        pytest.fail("VEXAL_CALIB_IMAGE_TOOL names the calib_image_tool program (set by CTest)")
    return path


def image_of(tmp_path, document, device="dev1000"):
    cal = tmp_path / "comp.cal"
    cal.write_text(json.dumps(document))
    out = tmp_path / "image.bin"
    subprocess.run([tool(), str(cal), device, str(out)], check=True)
    return out.read_bytes()


def refusal_of(tmp_path, document):
    """The reason the tool gives for a file it makes no image of."""
    cal = tmp_path / "comp.cal"
    cal.write_text(json.dumps(document))
    run = subprocess.run([tool(), str(cal), "dev1000", str(tmp_path / "image.bin")], capture_output=True, text=True)
    assert run.returncode == 1, run
    return run.stderr.strip()



def trace(vranges, cranges, freqs, seed, refs=None, **condition):
    lists = {key: [[seed + 10 * i + k, -(seed + 10 * i + k)] for k in range(len(freqs))]
             for i, key in enumerate(LISTS)}
    cond = {"VOLTAGERANGES": vranges, "CURRENTRANGES": cranges, **condition}
    if refs:
        cond.update(refs)
    return {"CONDITION": cond, "TRACE": {"FREQUENCY": freqs, **lists}}


def full_document():
    rows4 = [[0.01, 2e7], [0.001, 2e6], [1e-5, 2000], [1e-6, 10], [0, 0], [0, 0], [0, 0], [0, 0]]
    rows2 = [[0.01, 3e7], [0.001, 3e6], [1e-4, 6e4], [1e-5, 900], [1e-6, 5], [0, 0], [0, 0], [0, 0]]
    refs = {"SHORTRL": [0.5, 1e-9], "OPENRC": [1e18, 0], "LOADRC": [1000, 2e-12],
            "SHORT2TRL": [0.25, 0], "OPEN2TRC": [1e9, 1e-13], "LOAD2TRC": [100, 0]}
    return {"HEADER": {"MODE": "SOL", "VERSION": 2, "TIME": "2024/05/06 07:08:09", "DEVICE": "dev1000abc",
                       "COMMENT": "a comment longer than thirty-two characters", "PREAMP": "pre",
                       "LASTINTERNALCALIB": "x", "START": 80, "STOP": 1e7, "POINTS": 3,
                       "COMPDELAY": [1.25e-9, 2.5e-9], "FREQLIMIT4T": rows4, "FREQLIMIT2T": rows2,
                       "CURRENTINPUT": "AUXIN1", "VOLTAGEINPUT": "AUXIN2"},
            "TRACES": [trace([3.0, 1.0], [0.01], [80.0, 1000.0, 1e7], 1, refs, FLAGS=5, VOLTAGECHANNEL=1,
                             CURRENTCHANNEL=8, OUTPUTCHANNEL=2, EXTVOLTAGEGAIN=1.5, EXTCURRENTGAIN=100,
                             VOLTAGEOFFSET=0.125, CURRENTOFFSET=-0.25),
                       trace([0.3], [1e-4, 1e-6], [80.0, 1e7], 100),
                       trace([0.1], [1e-7], [5.0], 1000, {"SHORTRL": [1, 2], "SHORT2TRL": [3, 4]})]}


def test_every_field_of_a_three_trace_image(tmp_path):
    doc = full_document()
    got = read_image(image_of(tmp_path, doc))
    h = doc["HEADER"]
    assert (got["version"], got["version2"], got["mode"]) == (2, 2, 7)
    assert got["device"] == field(h["DEVICE"], 8) and got["preamp"] == field("pre", 8)
    assert got["time"] == field(h["TIME"], 32) and got["comment"] == field(h["COMMENT"], 32)
    assert got["last"] == field("x", 32)
    assert (got["start"], got["stop"], got["points"]) == (80.0, 1e7, 3)
    assert got["delays"] == h["COMPDELAY"]
    assert got["tables"] == [[tuple(map(float, r)) for r in h["FREQLIMIT4T"]],
                             [tuple(map(float, r)) for r in h["FREQLIMIT2T"]]]
    assert len(got["records"]) == 3
    first = got["records"][0]
    assert first["begin"] == 440 + 16
    assert (first["flags"], first["vchan"], first["cchan"], first["out"]) == (5, 1, 8, 2)
    assert first["vranges"] == [3.0, 1.0] and first["cranges"] == [struct.unpack("<f", struct.pack("<f", 0.01))[0]]
    assert (first["vgain"], first["cgain"], first["voff"], first["coff"]) == (1.5, 100.0, 0.125, -0.25)
    assert first["refs"] == (0.5, 1e-9, 1e18, 0.0, 1000.0, 2e-12)
    assert first["refs2"] == (0.25, 0.0, 1e9, 1e-13, 100.0, 0.0)
    for record, source in zip(got["records"], doc["TRACES"]):
        freqs = source["TRACE"]["FREQUENCY"]
        assert len(record["points"]) == len(freqs)
        for k, point in enumerate(record["points"]):
            expected = [freqs[k]]
            for key in LISTS:
                expected += source["TRACE"][key][k]
            assert list(point) == expected
    # Without all three 2T references, the 4T ones stand for them.
    third = got["records"][2]
    assert third["refs"][:2] == (1.0, 2.0) and third["refs2"] == third["refs"]


def test_a_table_not_given_takes_its_defaults_and_one_of_another_length_is_refused(tmp_path):
    doc = {"HEADER": {"FREQLIMIT2T": [[1, 2]] * 8}, "TRACES": [trace([1.0], [0.01], [10.0, 20.0], 1)]}
    got = read_image(image_of(tmp_path, doc))
    assert got["tables"] == [DEFAULT_4T, [(1.0, 2.0)] * 8]
    doc = {"TRACES": [trace([1.0], [0.01], [10.0], 1)]}
    got = read_image(image_of(tmp_path, doc))
    assert got["tables"] == [DEFAULT_4T, DEFAULT_2T] and got["version"] == 1 and got["mode"] == 0
    doc = {"HEADER": {"FREQLIMIT4T": [[1, 2]] * 3, "FREQLIMIT2T": [[1, 2]] * 8},
           "TRACES": [trace([1.0], [0.01], [10.0, 20.0], 1)]}
    assert refusal_of(tmp_path, doc) == ("The value of FREQLIMIT4T in the header of the calibration data holds 3 "
                                         "rows, where a frequency-limit table holds 8.")


def test_only_points_the_file_marks_unmeasured_are_nan(tmp_path):
    t = trace([1.0], [0.01], [10.0, 20.0, 30.0], 1)
    t["TRACE"]["OPEN"] = [[1, 2], ["nan", "nan"], [6, 7]]  # one point marked unmeasured
    del t["TRACE"]["LOAD"], t["TRACE"]["LOAD2PT"]  # lists not given: no point measured
    got = read_image(image_of(tmp_path, {"TRACES": [t]}))
    points = got["records"][0]["points"]
    assert points[0][3:5] == (1.0, 2.0) and points[2][3:5] == (6.0, 7.0)
    assert math.isnan(points[1][3]) and math.isnan(points[1][4])
    assert all(math.isnan(p[5]) and math.isnan(p[6]) for p in points)
    assert all(math.isnan(p[11]) and math.isnan(p[12]) for p in points)
    # A malformed point or a list of another length than the grid makes no image.
    t["TRACE"]["OPEN"] = [[1, 2], [3, 4, 5], [6, 7]]
    assert refusal_of(tmp_path, {"TRACES": [t]}) == ("Point 2 of OPEN in trace 1 of the calibration data is not a "
                                                     "pair of two numbers.")
    t["TRACE"]["OPEN"] = [[1, 2]]
    assert refusal_of(tmp_path, {"TRACES": [t]}) == ("The value of OPEN in trace 1 of the calibration data holds 1 "
                                                     "points, where its FREQUENCY holds 3.")


def test_no_usable_trace_gives_no_image(tmp_path):
    assert refusal_of(tmp_path, {"HEADER": {"MODE": "SO"}, "TRACES": [{"CONDITION": {}, "TRACE": {}}]}) == \
        "The calibration data give no VOLTAGERANGES in trace 1."
    assert refusal_of(tmp_path, {"HEADER": {"MODE": "SO"}, "TRACES": []}) == "The calibration data hold no trace."
