"""Reads the binary calibration images that calib_image_tool makes of user compensation files with
Python's struct, independently of the writer: every header field, limit row, record offset, reference
and data point against the calibration JSON text the file holds (written here with Python's json)."""
import json
import math
import os
import struct
import subprocess

import pytest

DEFAULT_4T = [(0.01, 1e7), (0.001, 1e6), (1e-5, 1000.0)] + [(0.0, 0.0)] * 5
DEFAULT_2T = [(0.01, 1e7), (0.001, 1e6), (1e-4, 50000.0), (1e-5, 1000.0)] + [(0.0, 0.0)] * 4
LISTS = ["SHORT", "OPEN", "LOAD", "COMMONMODE", "SHORT2PT", "LOAD2PT"]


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


def read_image(image):
    """The image decoded field by field."""
    total, version, header_rest, mode, count, version2 = struct.unpack_from("<6I", image, 0)
    text = lambda offset, width: image[offset:offset + width]
    start, stop, points = struct.unpack_from("<ddq", image, 136)
    n, pad = struct.unpack_from("<II", image, 160)
    delays = list(struct.unpack_from("<%dd" % n, image, 168))
    at = 168 + 8 * n
    tables = []
    for _ in range(2):
        rows, pad2 = struct.unpack_from("<II", image, at)
        assert pad2 == 0
        tables.append([struct.unpack_from("<dd", image, at + 8 + 16 * i) for i in range(rows)])
        at += 8 + 16 * rows
    assert header_rest == at - 8
    records = []
    for _ in range(count):
        begin = at
        end, table = struct.unpack_from("<II", image, at)
        flags, vchan, nv = struct.unpack_from("<III", image, at + 8)
        vranges = list(struct.unpack_from("<%df" % nv, image, at + 20))
        at += 20 + 4 * nv
        cchan, nc = struct.unpack_from("<II", image, at)
        cranges = list(struct.unpack_from("<%df" % nc, image, at + 8))
        b = at + 8 + 4 * nc
        refs = struct.unpack_from("<6d", image, b)
        out_chan, vgain, cgain, zero = struct.unpack_from("<IffI", image, b + 48)
        voff, coff = struct.unpack_from("<dd", image, b + 64)
        refs2 = struct.unpack_from("<6d", image, b + 80)
        np_, size = struct.unpack_from("<II", image, b + 128)
        assert table == b + 128 and size == 104 and zero == 0
        pts = [struct.unpack_from("<13d", image, b + 136 + 104 * k) for k in range(np_)]
        assert end == b + 136 + 104 * np_
        records.append(dict(begin=begin, end=end, flags=flags, vchan=vchan, vranges=vranges, cchan=cchan,
                            cranges=cranges, refs=refs, refs2=refs2, out=out_chan, vgain=vgain, cgain=cgain,
                            voff=voff, coff=coff, points=pts))
        at = end
    assert total == len(image) == at and pad == 0
    return dict(version=version, version2=version2, mode=mode, device=text(24, 8), preamp=text(32, 8),
                time=text(40, 32), comment=text(72, 32), last=text(104, 32), start=start, stop=stop,
                points=points, delays=delays, tables=tables, records=records)


def field(value, width):
    raw = value.encode()[:width]
    return raw + b"\0" * (width - len(raw))


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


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


def test_tables_of_another_length_and_a_missing_header_give_the_defaults(tmp_path):
    doc = {"HEADER": {"FREQLIMIT4T": [[1, 2]] * 3, "FREQLIMIT2T": [[1, 2]] * 8},
           "TRACES": [trace([1.0], [0.01], [10.0, 20.0], 1)]}
    got = read_image(image_of(tmp_path, doc))
    assert got["tables"] == [DEFAULT_4T, DEFAULT_2T]
    doc = {"TRACES": [trace([1.0], [0.01], [10.0], 1)]}
    got = read_image(image_of(tmp_path, doc))
    assert got["tables"] == [DEFAULT_4T, DEFAULT_2T] and got["version"] == 1 and got["mode"] == 0


def test_unmeasured_and_malformed_points_are_nan_and_lists_keep_the_grid_length(tmp_path):
    t = trace([1.0], [0.01], [10.0, 20.0, 30.0], 1)
    t["TRACE"]["OPEN"] = [[1, 2], [3, 4, 5], [6, 7]]  # one malformed entry
    t["TRACE"]["LOAD"] = [[1, 2]]  # a list of another length than the grid is dropped
    del t["TRACE"]["LOAD2PT"]
    got = read_image(image_of(tmp_path, {"TRACES": [t]}))
    points = got["records"][0]["points"]
    assert points[0][3:5] == (1.0, 2.0) and points[2][3:5] == (6.0, 7.0)
    assert math.isnan(points[1][3]) and math.isnan(points[1][4])
    assert all(math.isnan(p[5]) and math.isnan(p[6]) for p in points)
    assert all(math.isnan(p[11]) and math.isnan(p[12]) for p in points)


def test_no_usable_trace_gives_an_empty_image(tmp_path):
    assert image_of(tmp_path, {"HEADER": {"MODE": "SO"}, "TRACES": [{"CONDITION": {}, "TRACE": {}}]}) == b""
