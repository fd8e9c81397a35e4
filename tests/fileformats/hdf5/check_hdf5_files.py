"""Reads every file that hdf5_test_writer writes with h5py (and h5dump), independently of the writer:
group and dataset inventories against golden listings, compound layouts, attributes, storage forms,
the file naming and chunk-group matrix, and the saves that must not lose or truncate chunks.

Set VEXAL_UPDATE_GOLDEN=1 to rewrite the golden listings from the files (then review the diff)."""
import math
import os
import re
import subprocess
import sys

import h5py
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")

CHUNK_HEADER_MEMBERS = [
    ("activerow", 0, "<u4"), ("bandwidth", 8, "<f8"), ("center", 24, "<f8"), ("changedtimestamp", 32, "<u8"),
    ("chunksizebytes", 40, "<u8"), ("color", 48, "<u4"), ("createdtimestamp", 56, "<u8"), ("dataloss", 64, "|u1"),
    ("flags", 68, "<u4"), ("gridcoldelta", 72, "<f8"), ("gridcoloffset", 80, "<f8"), ("gridcols", 88, "<u4"),
    ("griddirection", 92, "<u4"), ("gridmode", 96, "<u4"), ("gridoperation", 100, "<u4"),
    ("gridrepetitions", 104, "<u4"), ("gridrowdelta", 112, "<f8"), ("gridrowoffset", 120, "<f8"),
    ("gridrows", 128, "<u4"), ("groupindex", 132, "<u4"), ("mindelta", 136, "<u8"), ("moduleflags", 144, "<u4"),
    ("name", 152, "|O"), ("nenbw", 160, "<f8"), ("ratechange", 168, "|u1"), ("status", 172, "<u4"),
    ("systemtime", 176, "<u8"), ("trigger", 184, "<u8"), ("triggernumber", 192, "<u8"),
]
SWEEPER_HEADER_MEMBERS = [("samplecount", 0, "<u8"), ("flags", 8, "|u1"), ("sampleformat", 9, "|u1"),
                          ("sweepmode", 10, "|u1"), ("bandwidthmode", 11, "|u1")]
ROOT_ATTRIBUTES = ["Quorvel HDF5 Version", "Quorvel Release", "Quorvel Version", "author", "devicetype",
                   "file creation date", "module"]
DATE = re.compile(r"^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d \d{4}$")


@pytest.fixture(scope="session")
def out(tmp_path_factory):
    writer = os.environ.get("VEXAL_HDF5_TEST_WRITER")
    if not writer:
        pytest.fail("VEXAL_HDF5_TEST_WRITER names the hdf5_test_writer program (set by CTest)")
    directory = tmp_path_factory.mktemp("hdf5")
    subprocess.run([writer, str(directory)], check=True)
    return directory


@pytest.fixture(scope="session")
def manifest(out):
    entries = {}
    with open(out / "manifest.tsv", encoding="utf-8") as f:
        for line in f:
            key, value = line.rstrip("\n").split("\t")
            entries.setdefault(key, []).append(value)
    return entries


def h5(out, *parts):
    return h5py.File(os.path.join(str(out), *parts), "r")


def type_text(type_id):
    """A short name of an HDF5 type: numpy's for numbers, with the character set for strings."""
    if isinstance(type_id, h5py.h5t.TypeStringID):
        cset = "utf8" if type_id.get_cset() == h5py.h5t.CSET_UTF8 else "ascii"
        return f"vlen-str-{cset}" if type_id.is_variable_str() else f"str{type_id.get_size()}-{cset}"
    if isinstance(type_id, h5py.h5t.TypeCompoundID):
        return f"compound{type_id.get_size()}"
    return type_id.dtype.str


def layout_text(dataset):
    plist = dataset.id.get_create_plist()
    layout = {h5py.h5d.CONTIGUOUS: "contiguous", h5py.h5d.CHUNKED: "chunked", h5py.h5d.COMPACT: "compact"}[
        plist.get_layout()]
    if layout == "chunked":
        layout += str(plist.get_chunk())
    filters = plist.get_nfilters()
    return layout + (f" filters={filters}" if filters else "")


def attribute_text(obj):
    names = sorted(obj.attrs.keys())
    return "[" + ", ".join(f"{n}:{type_text(obj.attrs.get_id(n).get_type())}" for n in names) + "]"


def listing(path):
    """One line per object: path, kind, type, shape, maximum shape, layout and attribute types."""
    lines = []
    with h5py.File(path, "r") as f:
        lines.append(f"/ group {attribute_text(f)}")

        def visit(name, obj):
            if isinstance(obj, h5py.Dataset):
                lines.append(f"/{name} dataset {type_text(obj.id.get_type())} shape={obj.shape} "
                             f"maxshape={obj.maxshape} {layout_text(obj)} {attribute_text(obj)}")
            else:
                lines.append(f"/{name} group {attribute_text(obj)}")

        f.visititems(visit)
    return lines


def write_order(group):
    """The names of the contiguous datasets of a group in the order their data reached the file."""
    offsets = [(group[name].id.get_offset(), name) for name in group
               if isinstance(group[name], h5py.Dataset) and group[name].id.get_offset() is not None]
    return [name for _, name in sorted(offsets)]


INVENTORIES = ["marked_samples", "marked_empty", "unmarked_samples", "unmarked_empty"]


@pytest.mark.parametrize("name", INVENTORIES)
def test_inventory_of_every_node_type_matches_golden(out, manifest, name):
    assert manifest[f"inventory.{name}.passes"] == ["1"]
    lines = listing(os.path.join(str(out), "inventory", f"{name}_000", f"{name}_00000.h5"))
    golden = os.path.join(GOLDEN, f"inventory_{name}.txt")
    if os.environ.get("VEXAL_UPDATE_GOLDEN"):
        with open(golden, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
    with open(golden, encoding="utf-8") as f:
        assert lines == f.read().splitlines()


@pytest.mark.parametrize("name", INVENTORIES)
def test_pairs_sharing_a_body_give_equal_groups_and_ignored_types_no_trace(out, name):
    with h5(out, "inventory", f"{name}_000", f"{name}_00000.h5") as f:
        base = "/000/dev1234/"

        def content(node):
            if base + node not in f:
                return None
            group = f[base + node]
            return sorted((k, group[k].shape) for k in group), sorted(group.attrs.keys())

        assert content("04_counter") == content("16_dio")
        assert content("14_complex") == content("17_auxin")
        for ignored in ["00_fenwydemodulator", "01_fenwyscope", "02_fenwyresultlogger", "23_none"]:
            assert base + ignored not in f


def test_node_attributes_are_scalar_utf8_type_names_and_the_time_base(out):
    with h5(out, "inventory", "marked_samples_000", "marked_samples_00000.h5") as f:
        expected = {"05_impedance": "CoreImpedanceSample", "10_sweeper": "CoreSweeperWave",
                    "12_scope": "qvScopeWave", "13_pwa": "qvPwaWave", "15_double": "CoreDouble",
                    "18_demod": "CoreDemodSample"}
        for node, type_name in expected.items():
            attrs = f["/000/dev1234/" + node].attrs
            assert attrs["nodetype"] == type_name
            assert attrs.get_id("nodetype").get_type().get_cset() == h5py.h5t.CSET_UTF8
            assert attrs.get_id("nodetype").shape == ()
            assert attrs["timebase"] == 1 / 210e6
            assert attrs.get_id("timebase").dtype == np.float64
        for node in ["20_integer", "22_string", "03_trigger"]:
            assert len(f["/000/dev1234/" + node].attrs) == 0


def test_columns_hold_the_samples(out):
    with h5(out, "inventory", "unmarked_samples_000", "unmarked_samples_00000.h5") as f:
        demod = f["/000/dev1234/18_demod"]
        assert list(demod["x"][()]) == [0.25, 1.25, 2.25]
        assert list(demod["dio"][()]) == [4294967295] * 3
        assert list(demod["timestamp"][()]) == [1000, 1001, 1002]
        impedance = f["/000/dev1234/05_impedance"]
        assert impedance["flags"].dtype == np.uint32 and list(impedance["flags"][()]) == [
            0x80000000, 0x80000001, 0x80000002]
        scope = f["/000/dev1234/12_scope"]
        assert list(scope["wave"][()]) == [0.0, 0.5, 1.0, 1.5, 2.0]
        assert list(scope["channelenable"][()]) == [1, 1, 0, 0]
        strings = f["/000/dev1234/22_string/value"]
        assert strings.id.get_type().get_cset() == h5py.h5t.CSET_UTF8
        assert list(strings[()]) == [b"first", b"", b"caf\xc3\xa9 \xff"]
        sweeper = f["/000/dev1234/10_sweeper"]
        assert list(sweeper["timestamp"][()]) == [4000]
        assert sweeper["count"].shape == (4,)


def compound_members(dataset):
    dtype = dataset.dtype
    return [(name, dtype.fields[name][1], dtype.fields[name][0].str) for name in dtype.names]


def test_chunk_header_is_one_200_byte_record_written_once(out):
    with h5(out, "headers", "headers_000", "headers_00000.h5") as f:
        header = f["/g/chunkheader"]
        assert header.dtype.itemsize == 200
        assert compound_members(header) == CHUNK_HEADER_MEMBERS
        assert header.shape == (1,) and header.maxshape == (1,)
        assert layout_text(header) == "contiguous"
        record = header[0]
        expected = {"systemtime": 1, "createdtimestamp": 2, "changedtimestamp": 3, "flags": 0xFFFFFFFF,
                    "moduleflags": 5, "chunksizebytes": 6, "status": 7, "groupindex": 8, "color": 9,
                    "activerow": 10, "triggernumber": 11, "gridrows": 12, "gridcols": 13, "gridmode": 14,
                    "gridoperation": 15, "griddirection": 16, "gridrepetitions": 17, "gridcoldelta": 18.5,
                    "gridcoloffset": 19.5, "gridrowdelta": 20.5, "gridrowoffset": 21.5, "bandwidth": 22.5,
                    "center": 23.5, "nenbw": 24.5, "dataloss": 1, "ratechange": 1, "mindelta": 25, "trigger": 26}
        for name, value in expected.items():
            assert record[name] == value, name
        assert record["name"] == "caf\xc3\xa9".encode("latin-1")
        name_type = header.id.get_type().get_member_type(header.dtype.names.index("name"))
        assert name_type.is_variable_str() and name_type.get_cset() == h5py.h5t.CSET_ASCII
        empty = f["/empty/chunkheader"][0]
        assert empty["name"] == b"" and empty["createdtimestamp"] == 0


def test_sweeper_header_is_one_16_byte_record_written_once(out):
    with h5(out, "headers", "headers_000", "headers_00000.h5") as f:
        header = f["/g/sweeperheader"]
        assert header.dtype.itemsize == 16
        assert compound_members(header) == SWEEPER_HEADER_MEMBERS
        assert header.shape == (1,) and header.maxshape == (1,)
        record = header[0]
        assert (record["samplecount"], record["flags"], record["sampleformat"], record["sweepmode"],
                record["bandwidthmode"]) == (3, 255, 2, 255, 255)
    with h5(out, "inventory", "unmarked_samples_000", "unmarked_samples_00000.h5") as f:
        sweeper = f["/000/dev1234/10_sweeper"]
        assert "chunkheader" not in sweeper
        assert tuple(sweeper["sweeperheader"][0]) == (4, 1, 1, 2, 3)


def test_root_attributes_come_with_the_first_samples_and_are_kept(out):
    with h5py.File(os.path.join(str(out), "attributes", "after_empty_save.h5"), "r") as f:
        assert len(f.attrs) == 0
    with h5(out, "attributes", "attributes_000", "attributes_00000.h5") as f:
        assert sorted(f.attrs.keys()) == ROOT_ATTRIBUTES
        for name in ROOT_ATTRIBUTES:
            attribute = f.attrs.get_id(name)
            assert attribute.shape == ()
            assert type_text(attribute.get_type()) == "vlen-str-utf8"
        values = {name: f.attrs[name] for name in ROOT_ATTRIBUTES}
        assert values["Quorvel HDF5 Version"] == "1.0"
        assert values["Quorvel Release"] == "22.02"
        assert values["Quorvel Version"] == "22.02.26577"
        assert values["author"] == "file created by Quorvel, Tessaline"
        assert values["module"] == "first"
        assert values["devicetype"] == "devA"
        assert DATE.match(values["file creation date"]), values["file creation date"]
        assert sorted(f) == ["000", "001", "002"]


def test_extendible_columns_are_chunked_unlimited_and_unfiltered(out):
    with h5(out, "columns", "columns_000", "columns_00000.h5") as f:
        lengths = {"n0": 100, "n1": 100, "n99": 100, "n100": 100, "n250": 250, "n100000": 100000,
                   "n100001": 100000}
        for name, chunk in lengths.items():
            dataset = f["/lengths/" + name]
            assert dataset.chunks == (chunk,), name
            assert dataset.maxshape == (None,)
            assert dataset.shape == (int(name[1:]),)
        append = f["/append/a"]
        assert append.shape == (20005,) and append.chunks == (100,)
        assert np.array_equal(append[()], np.concatenate([np.arange(5.0), 1000.0 + np.arange(20000.0)]))
        converted = f["/append/converted"]
        assert converted.dtype == np.float32 and converted.chunks == (100,)
        assert np.array_equal(converted[()], np.concatenate([[0.5, 1.5], 2.5 + np.arange(250.0)]).astype(np.float32))
        for name in ["u8", "u16", "i32", "u32", "f32", "f64", "text", "i64", "u64"]:
            extendible, fixed, grid = f["/extendible/" + name], f["/fixed/" + name], f["/fixed2d/" + name]
            assert extendible.shape == (6,) and extendible.maxshape == (None,) and extendible.chunks == (100,)
            assert layout_text(extendible) == "chunked(100,)"
            assert fixed.shape == (3,) and fixed.maxshape == (3,) and layout_text(fixed) == "contiguous"
            assert grid.shape == (3, 3) and layout_text(grid) == "contiguous"
            assert list(extendible[3:]) == list(extendible[:3]) == list(fixed[()]) == list(grid[0])
            assert list(grid[2]) == list(fixed[()])
        assert [type_text(f["/fixed/" + n].id.get_type()) for n in
                ["u8", "u16", "i32", "u32", "f32", "f64", "text", "i64", "u64"]] == [
            "|u1", "<u2", "<i4", "<u4", "<f4", "<f8", "vlen-str-utf8", "<i8", "<u8"]
        assert list(f["/fixed/u64"][()]) == [0, 1, 2**64 - 1]
        assert list(f["/fixed/i64"][()]) == [-2**63, -1, 2**63 - 1]
        assert list(f["/fixed/text"][()]) == [b"", b"plain", "café ✓".encode()]
        assert len(f["/empty/map/group"]) == 0


def test_fixed_columns_rewrite_same_length_and_never_truncate(out):
    with h5(out, "columns", "columns_000", "columns_00000.h5") as f:
        assert list(f["/rewrite/x"][()]) == [100.0 + i for i in range(10)]
        # 10 values in 3 rows would lose one value in the 2-D form: they stay 1-D, all of them.
        assert f["/rows/ten_by_3"].shape == (10,) and list(f["/rows/ten_by_3"][()]) == list(range(10))
        assert f["/rows/two_by_3"].shape == (2,)
        # Columns are written in byte order of their names, upper case first.
        assert write_order(f["/order"]) == ["Zeta", "_under", "auxin0", "auxin1", "frequency", "phase", "x", "y"]


def h5dump(path, dataset):
    return subprocess.run(["h5dump", "-p", "-H", "-d", dataset, path], check=True, capture_output=True,
                          text=True).stdout


def test_h5dump_shows_the_storage_forms(out):
    path = os.path.join(str(out), "columns", "columns_000", "columns_00000.h5")
    extendible = h5dump(path, "/extendible/f64")
    assert "DATASPACE  SIMPLE { ( 6 ) / ( H5S_UNLIMITED ) }" in extendible
    assert re.search(r"CHUNKED \( 100 \)", extendible)
    assert re.search(r"FILTERS \{\s*NONE\s*\}", extendible)
    fixed = h5dump(path, "/fixed/f64")
    assert "DATASPACE  SIMPLE { ( 3 ) / ( 3 ) }" in fixed and "CONTIGUOUS" in fixed
    grid = h5dump(path, "/fixed2d/text")
    assert "DATASPACE  SIMPLE { ( 3, 3 ) / ( 3, 3 ) }" in grid and "CSET H5T_CSET_UTF8" in grid
    big = h5dump(path, "/lengths/n100001")
    assert re.search(r"CHUNKED \( 100000 \)", big) and "H5S_UNLIMITED" in big
    header = h5dump(os.path.join(str(out), "headers", "headers_000", "headers_00000.h5"), "/g/chunkheader")
    assert "H5T_COMPOUND" in header and '"name"' in header and "CONTIGUOUS" in header


def groups_of(out, *parts):
    with h5(out, *parts) as f:
        return sorted(f)


def timestamps(out, parts, group, node="dev1/demods/0/sample"):
    with h5(out, *parts) as f:
        return list(f[f"/{group}/{node}/timestamp"][()])


def files_below(path):
    return sorted(os.path.relpath(os.path.join(d, n), path) for d, _, names in os.walk(path) for n in names)


# (case, expected files below the case folder with their chunk groups, passes per save)
FILE_MODES = [
    ("mode0", {"base_000/base_00000.h5": ["000", "001", "002"]}, ["3"]),
    ("mode0_offset5", {"base_000/base_00000.h5": ["005", "006", "007"]}, ["3"]),
    ("mode0_group1000", {"base_000/base_00000.h5": ["1000"]}, ["1"]),
    ("mode1", {"base_000/base_00000.h5": ["000"], "base_000/base_00001.h5": ["000"],
               "base_000/base_00002.h5": ["000"]}, ["3"]),
    ("mode1_offset3", {"base_000/base_00003.h5": ["000"]}, ["1"]),
    ("mode1_autosave", {"base_autosave_000/base_autosave_00000.h5": ["000"],
                        "base_autosave_000/base_autosave_00001.h5": ["000"],
                        "base_autosave_000/base_autosave_00002.h5": ["000"]}, ["3"]),
    ("mode2", {"base_000/base_00004.h5": ["000"]}, ["2"]),
    ("mode2_marked", {"base_000/base_00004.h5": ["004", "005", "006"]}, ["3"]),
    ("mode2_mixed", {"base_000/base_00000.h5": ["000", "001"]}, ["3"]),
    ("existing_mode0", {"base_000/base_00000.h5": ["000"]}, ["1", "1"]),
    ("existing_mode1", {"base_000/base_00000.h5": ["000"], "base_000/base_00001.h5": ["000"]}, ["1", "1"]),
    ("existing_mode2", {"base_000/base_00000.h5": ["000"]}, ["1", "1"]),
    ("oversize_mode0", {"base_000/base_00000.h5": None, "base_000/base_00001.h5": ["000"]}, ["1"]),
    ("oversize_mode1", {"base_000/base_00000.h5": None, "base_000/base_00002.h5": ["000"]}, ["1"]),
    ("oversize_mode2", {"base_000/base_00000.h5": None, "base_000/base_00001.h5": ["000"]}, ["1"]),
]


@pytest.mark.parametrize("case,files,passes", FILE_MODES, ids=[c[0] for c in FILE_MODES])
def test_file_mode_existing_file_size_and_autosave_matrix(out, manifest, case, files, passes):
    folder = os.path.join(str(out), "filemodes", case)
    assert files_below(folder) == sorted(files)
    assert manifest[f"filemodes.{case}.passes"] == passes
    for name, groups in files.items():
        if groups is None:
            assert os.path.getsize(os.path.join(folder, name)) == 1000000001
            assert not h5py.is_hdf5(os.path.join(folder, name))
        else:
            assert groups_of(out, "filemodes", case, name) == groups


def test_passes_follow_creation_times_into_groups_and_files(out):
    mode0 = ("filemodes", "mode0", "base_000", "base_00000.h5")
    # Chunks created at 30, 10, 20 hold the samples from 0, 10, 20: pass order is by time.
    assert [timestamps(out, mode0, g)[0] for g in ["000", "001", "002"]] == [1010, 1020, 1000]
    assert [timestamps(out, ("filemodes", "mode1", "base_000", f"base_0000{i}.h5"), "000")[0]
            for i in range(3)] == [1010, 1020, 1000]
    # Mode 2: every pass below "000"; the unmarked node's two chunks are appended.
    assert timestamps(out, ("filemodes", "mode2", "base_000", "base_00004.h5"), "000") == [1000, 1001, 1010, 1011]
    # Mode 2 with module results: one file, and each result chunk in the group of its pass, none written
    # over another; recorded nodes still append below "000".
    marked2 = ("filemodes", "mode2_marked", "base_000", "base_00004.h5")
    assert [timestamps(out, marked2, g) for g in ["004", "005", "006"]] == [[1010, 1011], [1020, 1021], [1000, 1001]]
    mixed2 = ("filemodes", "mode2_mixed", "base_000", "base_00000.h5")
    assert [timestamps(out, mixed2, g) for g in ["000", "001"]] == [[1010, 1011], [1000, 1001]]
    assert timestamps(out, mixed2, "000", "dev1/recorded") == [1000, 1001, 1010, 1011]
    with h5(out, "filemodes", "existing_mode0", "base_000", "base_00000.h5") as f:
        assert "/000/dev1/earlier" in f and "/000/dev1/later" in f


def test_save_engine_series_and_saved_bytes(out, manifest):
    engine = os.path.join(str(out), "filemodes", "engine")
    assert files_below(engine) == ["stream_000/stream_00000.h5", "stream_001/stream_00000.h5",
                                   "stream_001/sub/notes.txt"]
    second = os.path.join(engine, "stream_001")
    assert manifest["engine.savedBytes"] == [str(sum(os.path.getsize(os.path.join(second, n))
                                                     for n in files_below(second)))]


def test_nothing_to_write_still_makes_the_directory(out, manifest):
    for case in ["empty_tree", "marked_without_chunks"]:
        assert manifest[f"{case}.passes"] == ["0"]
        folder = os.path.join(str(out), "filemodes", case)
        assert os.listdir(folder) == ["base_000"] and os.listdir(os.path.join(folder, "base_000")) == []


def kept(out, name):
    return ("keeping", f"{name}_000", f"{name}_00000.h5")


def test_every_chunk_reaches_the_file(out, manifest):
    # Unmarked node of three chunks: chunk i in group i (none of them is left out).
    assert manifest["keeping.unmarked_three_chunks.passes"] == ["3"]
    assert [timestamps(out, kept(out, "unmarked_three_chunks"), g) for g in ["000", "001", "002"]] == [
        [1000, 1001], [1010, 1011], [1020, 1021]]
    # Chunks created at 5, 9, 5: the second chunk of time 5 gets its own group after the first.
    assert [timestamps(out, kept(out, "marked_shared_times"), g)[0] for g in ["000", "001", "002"]] == [
        1000, 1020, 1010]
    # Chunks without a creation time: one group each, after the timed ones.
    assert [timestamps(out, kept(out, "marked_zero_times"), g)[0] for g in ["000", "001"]] == [1000, 1010]
    # Times 30, 10, 20: three passes although the last chunk's time is not the highest.
    assert manifest["keeping.marked_descending_times.passes"] == ["3"]
    assert groups_of(out, *kept(out, "marked_descending_times")) == ["000", "001", "002"]
    # A first node (by path) without chunks does not stop the others from being written.
    assert manifest["keeping.first_node_marked_without_chunks.passes"] == ["1"]
    with h5(out, *kept(out, "first_node_marked_without_chunks")) as f:
        assert "/000/dev1/demods/0/sample/x" in f and "/000/a" not in f


def test_grid_rows_that_do_not_divide_the_samples_keep_them_all(out):
    with h5(out, *kept(out, "grid_rows")) as f:
        assert f["/000/dev1/grid/x"].shape == (10,)
        assert f["/001/dev1/grid/x"].shape == (3, 3)
        assert f["/000/dev1/grid/chunkheader"][0]["gridrows"] == 3


def test_interrupted_save_closes_its_file_and_the_next_save_writes_its_own(out, manifest):
    assert manifest["keeping.interrupted.error"] == ['Unable to create the group "/000/dev1/blocked/sample"']
    assert manifest["keeping.interrupted.fileOpen"] == ["no"]
    assert manifest["keeping.interrupted.secondPasses"] == ["1"]
    with h5(out, "keeping", "interrupted_000", "interrupted_00000.h5") as f:
        assert list(f["/000/dev1/a/timestamp"][()]) == [1000, 1001]
        assert "/000/dev1/second" not in f
    with h5(out, "keeping", "interrupted_001", "interrupted_00000.h5") as f:
        assert sorted(f["/000/dev1"]) == ["second"]


def test_utf8_paths_are_used_as_they_are(out, manifest):
    folder = os.path.join(str(out), "keeping", "données µ")
    assert manifest["keeping.utf8.passes"] == ["1"]
    assert files_below(folder) == ["café_000/café_00000.h5"]
    assert h5py.is_hdf5(os.path.join(folder, "café_000", "café_00000.h5"))


def test_last_values_fill_a_group_in_call_order_and_only_once(out):
    with h5(out, "lastvalues", "marked_000", "marked_00000.h5") as f:
        assert len(f.attrs) == 0
        demod = f["/000/dev1234/18_demod"]
        assert write_order(demod) == ["auxin0", "auxin1", "frequency", "phase", "x", "y", "dio", "timestamp",
                                      "trigger"]
        assert len(demod.attrs) == 0 and "chunkheader" not in demod
        assert list(demod["x"][()]) == [9.25] and list(demod["timestamp"][()]) == [1009]
        impedance = f["/000/dev1234/05_impedance"]
        assert write_order(impedance) == ["bias", "drive", "frequency", "imagz", "param0", "param1", "phase",
                                          "realz", "timestamp", "flags", "trigger"]
        scope = f["/000/dev1234/12_scope"]
        assert write_order(scope) == [
            "channelscaling", "wave", "firstsampletimestamp", "timestamp", "totalsamples", "triggertimestamp",
            "channeloffset", "dt", "blockmarker", "channelbwlimit", "channelenable", "channelinput", "channelmath",
            "datatransfermode", "flags", "sampleformat", "triggerenable", "triggerinput", "blocknumber",
            "enabledchannels", "samplecount", "segmentnumber", "sequencenumber", "totalsegments"]
        sweeper = f["/000/dev1234/10_sweeper"]
        assert "sweeperheader" not in sweeper and sweeper["timestamp"].shape == (1,)
        assert sweeper["x"].shape == (4,) and sweeper["settimestamp"].shape == (4,)
        assert write_order(f["/000/dev1234/22_string"]) == ["value", "timestamp"]
        assert write_order(f["/000/dev1234/15_double"]) == ["value", "timestamp"]
    with h5(out, "lastvalues", "unmarked_twice_000", "unmarked_twice_00000.h5") as f:
        # Saved twice into the same groups: nothing appended, and the time stamps handed over once.
        for node in ["05_impedance", "12_scope", "18_demod", "15_double", "20_integer", "22_string"]:
            group = f["/000/dev1234/" + node]
            for name in group:
                if name not in ("wave", "channelenable", "channelinput", "channelbwlimit", "channelmath",
                                "channelscaling", "channeloffset"):
                    assert group[name].shape == (1,), (node, name)


def test_last_values_of_never_filled_nodes_and_of_partly_filled_groups(out):
    with h5(out, "lastvalues", "never_filled_000", "never_filled_00000.h5") as f:
        assert list(f["/000/dev1/double/timestamp"][()]) == [0]
        assert math.isnan(f["/000/dev1/double/value"][0])
        assert list(f["/000/dev1/integer/value"][()]) == [0] and list(f["/000/dev1/integer/timestamp"][()]) == [0]
    with h5(out, "lastvalues", "partial_000", "partial_00000.h5") as f:
        demod = f["/000/dev1/demod"]
        assert sorted(demod) == ["auxin0", "dio", "timestamp", "trigger"]
        assert list(demod["auxin0"][()]) == [-1.0] and list(demod["timestamp"][()]) == [1007]


def test_long_chunks_are_written_whole_in_order(out, manifest):
    n = 250001
    k = np.arange(n, dtype=np.uint64)
    for name, copies in [("unmarked", 2), ("marked", 1)]:
        with h5(out, "long", f"{name}_000", f"{name}_00000.h5") as f:
            demod = f["/000/dev1/demod"]
            assert np.array_equal(demod["timestamp"][()], np.tile(1000 + k, copies))
            assert np.array_equal(demod["x"][()], np.tile(k.astype(np.float64) + 0.25, copies))
            assert np.array_equal(demod["dio"][()], np.full(n * copies, 0xFFFFFFFF, dtype=np.uint64))
            assert np.array_equal(demod["trigger"][()], np.tile(k + 1, copies))
            assert demod["x"].chunks == ((100000,) if name == "unmarked" else None)
            texts = f["/000/dev1/string/value"][()]
            assert len(texts) == 150001 * copies
            assert texts[0] == b"t0" and texts[100000] == b"t100000" and texts[150000] == b"t150000"
            assert texts[-1] == b"t150000"


if __name__ == "__main__":
    sys.exit(pytest.main([__file__] + sys.argv[1:]))
