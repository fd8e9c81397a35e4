"""Checks the CSV, structure.xml, SXM and ZView files of the save interface with independent readers:
Python's csv module, xmllint and ElementTree, and numpy for the big-endian SXM images."""

import csv
import math
import os
import subprocess
import xml.etree.ElementTree as ET

import numpy as np
import pytest


@pytest.fixture(scope="module")
def out(tmp_path_factory):
    folder = tmp_path_factory.mktemp("saves")
    subprocess.run([os.environ["VEXAL_SAVE_TEST_WRITER"], str(folder)], check=True)
    return folder


def rows(path, delimiter):
    with open(path, newline="", encoding="latin-1") as f:
        return list(csv.reader(f, delimiter=delimiter))


@pytest.mark.parametrize("name,delimiter", [("all_000", ";"), ("comma_000", ",")])
def test_csv_rows_match_their_column_names_and_structure_xml(out, name, delimiter):
    folder = out / "csv" / name
    subprocess.run(["xmllint", "--noout", str(folder / "structure.xml")], check=True)
    root = ET.parse(folder / "structure.xml").getroot()
    (directory,) = [child for child in root if child.tag != "header"]
    assert directory.tag == name
    described = {}
    for node in directory.findall("node"):
        files = node.find("files").text.split(" ")
        assert len(files) == int(node.find("file_count").text)
        columns = [col.get("name") for col in node.find("signals")]
        described[node.get("key")] = (files, columns, node.find("signals")[-1].tag)
        headers = (node.find("header_files").text or "").split()
        for header in headers:
            header_rows = rows(folder / header, delimiter)
            assert len(header_rows[0]) == 36 and all(len(r) == 36 for r in header_rows)
    assert len(described) == 14
    for key, (files, columns, last) in described.items():
        for data_file in files:
            lines = rows(folder / data_file, delimiter)
            assert len(lines) <= 1048576
            names = lines[0]
            if last.endswith("-n"):
                # The samples of a scope wave: one column per sample beyond the first.
                assert len(names) >= len(columns) and names[len(columns) - 1] == "wave"
            else:
                assert len(names) == len(columns), key
            records = [r for r in lines[1:] if r != names]
            assert records and all(len(r) == len(names) for r in records), key
    # Texts with separators, quotes and line ends come back as they were written.
    texts = [r[2] for r in rows(folder / "dev1234_22_string_00000.csv", delimiter)[1:]]
    assert texts == ["a;b", 'say "hi"', "two\r\nlines"]
    # The long DIO node was rotated: its second file holds the last records of the same chunk.
    dio_files, _, _ = described["/dev1234/16_dio"]
    assert dio_files == ["dev1234_16_dio_00000.csv", "dev1234_16_dio_00001.csv"]
    tail = rows(folder / dio_files[1], delimiter)
    assert tail[0] == ["chunk", "timestamp", "bits"] and [r[1] for r in tail[1:]][-1] == str(0x100000 + 4)


def sxm(path):
    data = path.read_bytes()
    end = data.index(b":SCANIT_END:\n") + len(b":SCANIT_END:\n")
    assert data[end:end + 2] == b"\x1a\x04"
    header = data[:end].decode("ascii").split("\n")
    keywords = {}
    for i, line in enumerate(header):
        if line.startswith(":") and line.endswith(":"):
            keywords[line] = header[i + 1]
    return keywords, header, np.frombuffer(data[end + 2:], dtype=">f4")


def demod(k):
    x, y = k + 0.25, k + 0.5
    return [10.0 + k, 20.0 + k, 1e6 + k, -float(k), math.atan2(y, x), math.sqrt(x * x + y * y), x, y]


def test_sxm_forward_grid_has_mirrored_backward_images(out):
    keywords, header, values = sxm(out / "sxm" / "scan_000" / "dev1234_demods_0_sample_00000.sxm")
    assert header[0] == ":NANONIS_VERSION:" and keywords[":NANONIS_VERSION:"] == "2"
    assert keywords[":SCANIT_TYPE:"] == "FLOAT  MSBFIRST"
    assert keywords[":SCAN_PIXELS:"] == "4\t3"
    assert keywords[":Grid>Scan direction:"] == "forward"
    channels = header[header.index(":DATA_INFO:") + 2:header.index(":SCANIT_END:") - 1]
    assert [c.split("\t")[1] for c in channels] == ["auxin0", "auxin1", "freq", "phase", "phi", "r", "x", "y"]
    images = values.reshape(8, 2, 3, 4)
    expected = np.array([demod(k) for k in range(12)], dtype=np.float32).T.reshape(8, 3, 4)
    assert np.array_equal(images[:, 0], expected)
    assert np.array_equal(images[:, 1], expected[:, :, ::-1])


def test_sxm_bidirectional_grid_splits_alternate_rows(out):
    keywords, _, values = sxm(out / "sxm" / "scan_000" / "dev1234_demods_1_sample_00000.sxm")
    assert keywords[":SCAN_PIXELS:"] == "4\t3" and keywords[":Grid>Rows:"] == "3"
    images = values.reshape(8, 2, 3, 4)
    all_rows = np.array([demod(k) for k in range(24)], dtype=np.float32).T.reshape(8, 6, 4)
    assert np.array_equal(images[:, 0], all_rows[:, 0::2])
    assert np.array_equal(images[:, 1], all_rows[:, 1::2])


def test_sxm_impedance_and_scope_images(out):
    keywords, _, values = sxm(out / "sxm" / "scan_000" / "dev1234_imps_0_sample_00000.sxm")
    assert keywords[":Grid>Scan direction:"] == "reverse"
    images = values.reshape(10, 2, 2, 3)
    assert np.array_equal(images[2, 0], np.array([[1, 2, 3], [4, 5, 6]], dtype=np.float32))  # realz
    assert np.array_equal(images[2, 1], np.array([[3, 2, 1], [6, 5, 4]], dtype=np.float32))
    _, _, scope = sxm(out / "sxm" / "scan_000" / "dev1234_scopes_0_wave_00000.sxm")
    wave = lambda k: [k + 0.5 * i for i in range(6)]
    assert np.array_equal(scope, np.array(wave(0)[:3] + wave(10)[:3] + wave(0)[3:] + wave(10)[3:], dtype=np.float32))


def test_zview_files_parse_as_numbers_below_their_header(out):
    impedance = (out / "zview" / "z_000" / "dev1234_imps_0_sample_00000.txt").read_bytes().decode("ascii")
    lines = impedance.split("\r\n")
    assert lines[0] == "                ZPLOT2 ASCII" and lines[-1] == ""
    assert lines[3].endswith("03-05-2022") and lines[4].endswith("09:07:02")
    data = [list(map(float, line.split("\t"))) for line in lines[24:-1]]
    assert [row[0] for row in data] == [3.0 + k for k in range(6)]
    assert data[1][3] == pytest.approx(1 / 210e6, rel=1e-6)
    sweep = (out / "zview" / "z_000" / "dev1234_sweeps_0_wave_00000.txt").read_text().split("\n")
    assert sweep[21].strip() == "Data Points:                50"
    assert len([line for line in sweep[24:] if line.strip()]) == 50
