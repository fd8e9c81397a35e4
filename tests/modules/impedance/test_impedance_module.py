"""The impedance module "impedanceModule" from Python against the simulated data server, whose impedance
unit measures the load its knobs describe: parameters, compensation steps with the instrument settings
they change and restore, interruption, progress, the transfer of the calibration image and user
compensation files."""
import contextlib
import gc
import json
import math
import os
import sys
import time

import numpy as np
import pytest

from file_limits import file_size_limit
from waiting import wait_until

# The independent reader of calibration images lies with the impedance library's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "impedance"))

DEVICE = "dev8"
FREQUENCIES = (1e4, 1e6, 5)     # start, stop, points of the compensation sweeps
SOURCE_RESISTANCE = 50.0         # of the simulated impedance unit


@pytest.fixture(autouse=True)
def settings_home(tmp_path, monkeypatch):
    """A settings folder of the test's own, below which the module's default path lies."""
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    return tmp_path / "config"


@contextlib.contextmanager
def impedance(device_type="CIMRALI", *sim_args):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", DEVICE, "--device-type", "%s=%s" % (DEVICE, device_type),
                    "--knob", "response=load", *sim_args) as sim:
        # Impedance samples at the demodulators' rate, so that a sweep point averages in a few ms.
        sim.control(cmd="set", path="/%s/imps/0/demod/rate" % DEVICE, value=1000.0)
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.impedanceModule()
        try:
            yield sim, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


def progress(module):
    return float(np.ravel(module.progress())[0])


def use_load(sim, r, c=0.0, l=0.0):
    for name, value in (("load_r", r), ("load_c", c), ("load_l", l)):
        assert sim.control(cmd="knob", name=name, value=value)["ok"]


def start_compensation(sim, module, mode):
    """A device, a mode and a short sweep; the module runs."""
    module.set("device", DEVICE)
    module.set("mode", mode)
    start, stop, points = FREQUENCIES
    module.set("freq/start", start)
    module.set("freq/stop", stop)
    module.set("freq/samplecount", points)
    module.execute()


def run_step(module, step, timeout=90.0):
    """Runs one compensation step and waits until the module is idle again; the message text."""
    module.set("step", step)
    module.set("calibrate", 1)
    wait_until(lambda: module.getInt("calibrate") == 0, "step %d did not end" % step, timeout)
    return module.getString("message")


def writes(sim, since=0):
    """The node writes the clients made since a log index: (path, value)."""
    entries = sim.control(cmd="requests", since=since)["requests"]
    return [(e["path"], e["value"]) for e in entries if e.get("name") in ("setInt", "setDouble", "syncSetInt",
                                                                          "syncSetDouble") and "path" in e]


def log_length(sim):
    return sim.control(cmd="requests", since=0)["next"]


def node(sim, path):
    answer = sim.control(cmd="get", path=path)
    assert answer["ok"], path
    return answer["value"]


def test_a_new_module_reports_the_defaults(settings_home):
    with impedance() as (_, module):
        expected = {"status": 0, "expectedstatus": 0, "step": 0, "freq/samplecount": 201, "validation": 1,
                    "calibrate": 0, "todevice": 0, "mode": 0, "save": 0, "load": 0}
        for name, value in expected.items():
            assert module.getInt(name) == value, name
        assert module.getString("message") == ""
        assert module.getDouble("progress") == 0.0
        assert module.getDouble("loads/0/r") == 10.0 and module.getDouble("loads/3/r") == 1e6
        assert module.getString("path") == str(settings_home / "Tessaline" / "Quorvel" / "WebServer" / "setting")
        module.set("calibrate", 5)
        wait_until(lambda: module.getInt("calibrate") == 1, "calibrate not clamped")
        with pytest.raises(Exception, match="Path status is read-only."):
            module.set("status", 3)


@pytest.mark.parametrize("device_type, maxfreq, start, stop", [
    ("CIMRALI", 5e8, 80.0, 1e7), ("CIMRALI", 5e6, 80.0, 5e6), ("ARVELLI", 5e8, 1000.0, 1e8)])
def test_the_device_sets_the_sweep_and_the_mode_the_expected_steps(device_type, maxfreq, start, stop):
    with impedance(device_type) as (sim, module):
        sim.control(cmd="set", path="/%s/system/properties/maxfreq" % DEVICE, value=maxfreq)
        module.set("device", DEVICE)
        wait_until(lambda: module.getDouble("freq/stop") == stop, "stop frequency not set")
        assert module.getDouble("freq/start") == start
        for mode, openstep, high, bits in ((7, 0, 0, 7), (1, 1, 0, 3), (7, 0, 1, 15), (16, 0, 1, 13), (8, 0, 1, 7)):
            module.set("openstep", openstep)
            module.set("highimpedanceload", high)
            module.set("mode", mode)
            wait_until(lambda: module.getInt("expectedstatus") == bits, "expected status of mode %d" % mode)
        module.set("freq/samplecount", 2000)
        wait_until(lambda: module.getInt("freq/samplecount") == 1500, "point count not limited")


def test_loads_too_close_refuse_the_compensation():
    with impedance() as (_, module):
        module.set("device", DEVICE)
        module.set("mode", 8)
        module.set("loads/0/r", 10.0)
        module.set("loads/1/r", 50.0)
        module.set("loads/2/r", 1e6)
        module.execute()
        message = run_step(module, 0)
        assert message == "Load values R1 and R2 are too close to each other."
        assert module.getInt("status") == 0


def z_load(r, c, l, f):
    f = np.asarray(f, dtype=float)
    series = 1j * 2 * np.pi * f * l
    return series if r == 0 else 1.0 / (1.0 / r + 1j * 2 * np.pi * f * c) + series


@pytest.mark.parametrize("inductance, measured", [(1e-8, "10.000 nH"), (2e-6, "2.000 \u03bcH")])
def test_messages_write_the_ohm_sign_and_the_micro_prefix_as_characters(inductance, measured):
    with impedance() as (sim, module):
        start_compensation(sim, module, 7)
        use_load(sim, 0.0, 0.0, inductance)
        # No point of the sweep lies below 2 kHz, where the series resistance is taken.
        assert run_step(module, 0) == ("Started calibration step SHORT.\n"
                                       "Measurement Rs = NaN (target 0 \u2126), Ls = %s\n"
                                       "Calibration step SHORT successfully finished." % measured)


OPEN = (1e7, 1e-12, 0.0)
SHORT = (0.0, 0.0, 1e-8)
LOAD = (1000.0, 0.0, 0.0)


def sol_compensation(sim, module):
    """Short, open and load of mode SOL on the three CIMRA standard ranges; the log index before each."""
    start_compensation(sim, module, 7)
    marks = {}
    for step, load in ((0, SHORT), (1, OPEN), (2, LOAD)):
        use_load(sim, *load)
        marks[step] = log_length(sim)
        message = run_step(module, step)
        assert "successfully finished" in message, message
    marks["end"] = log_length(sim)
    return marks


OWN_LIMITS = {"4t": [(2e7, 0.01), (2e6, 1e-3), (2000.0, 1e-5)] + [(0.0, 0.0)] * 5,
              "2t": [(2e7, 0.01), (2e6, 1e-3), (1e5, 1e-4), (2000.0, 1e-5)] + [(0.0, 0.0)] * 4}
OPEN_LIMITS = {"4t": [(1e7, 0.01), (3e5, 1e-3), (2000.0, 1e-5)] + [(0.0, 0.0)] * 5,
               "2t": [(1e7, 0.01), (3e5, 1e-3), (5e4, 1e-4), (2000.0, 1e-5)] + [(0.0, 0.0)] * 4}


def limit_writes(table, indices):
    out = []
    for t, i in indices:
        freq, rng = table[t][i]
        base = "/%s/raw/impedance/calib/freqlimit%s/%d/" % (DEVICE, t.upper(), i)
        out += [(base + "freq", freq), (base + "range", rng)]
    return out


def normalised(entries):
    return [(path.lower(), value) for path, value in entries]


def test_sol_compensation_writes_its_settings_and_restores_them():
    with impedance() as (sim, module):
        marks = sol_compensation(sim, module)
        assert module.getInt("status") == 7 and module.getInt("expectedstatus") == 7

        # The first step prepares the instrument and keeps the output settings of the start.
        short = writes(sim, marks[0])
        prepared = [("/dev8/imps/0/enable", 1), ("/dev8/system/impedance/application", 0),
                    ("/dev8/imps/0/auto/inputrange", 1), ("/dev8/imps/0/auto/bw", 0),
                    ("/dev8/sigouts/0/enables/0", 1), ("/dev8/imps/0/calib/internal/enable", 1),
                    ("/dev8/imps/0/calib/user/enable", 0)]
        assert normalised(short[:len(prepared)]) == prepared
        assert normalised(short[-2:]) == [("/dev8/sigouts/0/range", 1.0), ("/dev8/sigouts/0/amplitudes/0", 0.5)]

        # The open step of the one measured range runs inside its frequency limits; the instrument's own
        # limits are written back afterwards.
        open_writes = normalised(writes(sim, marks[1]))
        order = [("4t", i) for i in range(3)] + [("2t", i) for i in range(4)]
        for i in range(3, 8):
            order.append(("4t", i))
            if i >= 4:
                order.append(("2t", i))
        opened = normalised(limit_writes(OPEN_LIMITS, order))
        first = open_writes.index(opened[0])
        assert open_writes[first:first + len(opened)] == opened
        restored = normalised(limit_writes(OWN_LIMITS, [(t, i) for i in range(8) for t in ("4t", "2t")]))
        last = len(open_writes) - 1 - open_writes[::-1].index(restored[0])
        assert open_writes[last:last + len(restored)] == restored
        for t in ("4t", "2t"):
            for i, (freq, rng) in enumerate(OWN_LIMITS[t]):
                assert node(sim, "/dev8/raw/impedance/calib/freqlimit%s/%d/freq" % (t, i)) == freq

        # Every load range runs inside the autorange guard, which hands the ranging back to the unit.
        load_writes = normalised(writes(sim, marks[2]))
        guard = [("/dev8/imps/0/auto/inputrange", 0), ("/dev8/sigins/0/autorange", 1)]
        starts = [i for i in range(len(load_writes) - 1) if load_writes[i:i + 2] == guard]
        assert len(starts) == 3
        assert load_writes.count(("/dev8/imps/0/auto/inputrange", 1)) == 3
        # A 1 kOhm load on 3 V / 10 mA: min(0.5, 0.01 x 1100 x 0.9, 3 x 0.9 x 1100 / 1000) V of output.
        assert ("/dev8/sigouts/0/amplitudes/0", pytest.approx(0.5)) in load_writes
        assert node(sim, "/dev8/imps/0/auto/inputrange") == 1
        assert node(sim, "/dev8/sigouts/0/amplitudes/0") == 0.5 and node(sim, "/dev8/sigouts/0/range") == 1.0


def test_transfer_uploads_the_image_of_the_measured_data_and_enables_the_compensation():
    from calib_image import DEFAULT_2T, DEFAULT_4T, field, read_image

    with impedance() as (sim, module):
        sol_compensation(sim, module)
        module.set("comment", "bench")
        before = log_length(sim)
        module.set("todevice", 1)
        wait_until(lambda: module.getInt("todevice") == 0, "transfer did not end")
        assert module.getString("message").endswith("Transfer to device succeeded.")
        uploaded = node(sim, "/dev8/raw/impedance/calib/user/binarydata")
        image = bytes(uploaded["vector"])
        got = read_image(image)
        start, stop, points = FREQUENCIES
        assert (got["mode"], got["version"], got["points"]) == (7, 1, points)
        assert (got["start"], got["stop"]) == (start, stop)
        assert got["device"] == field(DEVICE, 8) and got["comment"] == field("bench", 32)
        assert got["delays"] == [1.5e-9, 2.5e-9]
        # Five points cover too few decades to adjust the limits: the defaults go out.
        assert got["tables"] == [DEFAULT_4T, DEFAULT_2T]
        assert [r["cranges"] for r in got["records"]] == [[np.float32(c)] for c in (0.01, 1e-4, 1e-6)]
        assert [r["flags"] for r in got["records"]] == [0, 0x30, 0x30]
        grid = np.array([p[0] for p in got["records"][0]["points"]])
        assert np.allclose(grid, np.geomspace(start, stop, points))
        for record in got["records"]:
            assert record["vranges"] == [3.0] and record["refs"] == (0.0, 0.0, 1e18, 0.0, 1000.0, 0.0)
            assert record["refs2"] == record["refs"] and (record["vchan"], record["cchan"]) == (0, 0)
            p = np.array(record["points"])
            for column, load in ((1, SHORT), (3, OPEN), (5, LOAD)):
                z = z_load(*load, grid)
                assert np.allclose(p[:, column] + 1j * p[:, column + 1], z, rtol=1e-9, atol=1e-12), column
            # The two-terminal traces: the output amplitude over the current, the load plus the source.
            # The short step measures the first range only, and no rule completes the other ranges'
            # two-terminal short: it stays unmeasured (NaN) there.
            for column, load in ((9, SHORT), (11, LOAD)):
                z = z_load(*load, grid) + SOURCE_RESISTANCE
                got_z = p[:, column] + 1j * p[:, column + 1]
                if column == 9 and record is not got["records"][0]:
                    assert np.isnan(got_z).all()
                else:
                    assert np.allclose(got_z, z, rtol=1e-9), column
        enabled = [w for w in normalised(writes(sim, before)) if w[1] == 1]
        assert enabled == [("/dev8/imps/0/enable", 1), ("/dev8/imps/0/calib/internal/enable", 1),
                           ("/dev8/imps/0/calib/user/enable", 1), ("/dev8/imps/0/auto/inputrange", 1),
                           ("/dev8/imps/0/auto/bw", 1)]

        # A second transfer uploads the same image (the time of the transfer aside).
        module.set("todevice", 1)
        wait_until(lambda: module.getInt("todevice") == 0, "second transfer did not end")
        again = bytes(node(sim, "/dev8/raw/impedance/calib/user/binarydata")["vector"])
        assert len(again) == len(image)
        assert again[:40] + again[72:] == image[:40] + image[72:]


def test_a_set_parameter_interrupts_the_step_and_progress_moves_per_sweep():
    with impedance() as (sim, module):
        start_compensation(sim, module, 7)
        use_load(sim, *LOAD)
        module.set("step", 2)
        module.set("calibrate", 1)
        seen = []
        end = time.monotonic() + 90
        while module.getInt("calibrate") == 1 and time.monotonic() < end:
            seen.append(progress(module))
            time.sleep(0.02)
        # Three load sweeps: each third of the progress belongs to one of them. The progress stays at the
        # last value read while the third sweep ran; the parameter follows it in steps of 1 %.
        assert seen == sorted(seen)
        assert any(0.0 < p < 1 / 3 for p in seen) and any(1 / 3 < p < 2 / 3 for p in seen)
        assert any(2 / 3 < p <= 1 for p in seen)
        assert module.getInt("status") == 4
        assert module.getDouble("progress") == pytest.approx(progress(module), abs=0.011)

        # The module proposes the next missing step (the short); the load is measured again instead.
        assert module.getInt("step") == 0
        module.set("step", 2)
        module.set("calibrate", 1)
        wait_until(lambda: 0.0 < progress(module) < 1 / 3 and module.getString("message").startswith("Started"),
                   "second load step did not start")
        module.set("comment", "interrupting")
        wait_until(lambda: module.getInt("calibrate") == 0, "interrupted step did not end")
        assert module.getString("message").endswith("Calibration interrupted.")
        assert module.getInt("status") == 0


def test_a_failed_transfer_of_nothing_enables_nothing():
    with impedance("BRALOLI") as (sim, module):
        # No range lists for this family: the step measures nothing and the image would be empty.
        start_compensation(sim, module, 1)
        assert "successfully finished" in run_step(module, 0)
        before = log_length(sim)
        module.set("todevice", 1)
        wait_until(lambda: module.getInt("todevice") == 0, "transfer did not end")
        assert module.getString("message").endswith("Transfer to device failed.")
        assert writes(sim, before) == []
        assert node(sim, "/dev8/raw/impedance/calib/user/binarydata")["vector"] == []


def compensation_text(mode="SOL", device=DEVICE):
    points = [100.0, 1000.0]
    trace = {"CONDITION": {"VOLTAGERANGES": [3.0], "CURRENTRANGES": [0.01], "SHORTRL": [0, 0]},
             "TRACE": {"FREQUENCY": points, "SHORT": [[1.5, 0.5], [2.5, 1.5]], "LOAD": [[1000, -1], [999, -2]]}}
    return json.dumps({"HEADER": {"MODE": mode, "DEVICE": device, "COMMENT": "from the bench"},
                       "TRACES": [trace]}, indent=1).encode()


def put_user_data(sim, data, valid=1):
    assert sim.control(cmd="set", path="/dev8/system/impedance/calib/user/data",
                       value={"elementType": 0, "vector": list(data)})["ok"]
    assert sim.control(cmd="set", path="/dev8/system/impedance/calib/user/valid", value=valid)["ok"]


def file_job(module, job):
    module.set(job, 1)
    wait_until(lambda: module.getInt(job) == 0, job + " did not end")
    return module.getString("message")


def test_save_and_load_round_trip_of_a_user_compensation(tmp_path):
    from calib_image import read_image

    with impedance() as (sim, module):
        data = compensation_text()
        put_user_data(sim, data)
        module.set("device", DEVICE)
        module.set("path", str(tmp_path))
        module.set("filename", "comp")
        module.execute()
        assert file_job(module, "save") == "Successfully saved user compensation as 'comp.cal'."
        assert (tmp_path / "comp.cal").read_bytes() == data

        assert file_job(module, "load") == "Successfully loaded user compensation 'comp.cal'."
        image = bytes(node(sim, "/dev8/raw/impedance/calib/user/binarydata")["vector"])
        got = read_image(image)
        assert got["mode"] == 7 and got["comment"].rstrip(b"\0") == b"from the bench"
        points = got["records"][0]["points"]
        assert points[0][:3] == (100.0, 1.5, 0.5) and points[1][:3] == (1000.0, 2.5, 1.5)
        assert node(sim, "/dev8/system/impedance/calib/internal/store") == 1
        # Saving the same data again gives the same file.
        (tmp_path / "comp.cal").unlink()
        file_job(module, "save")
        assert (tmp_path / "comp.cal").read_bytes() == data


def test_file_names_stay_in_the_folder_and_files_go_to_the_node_of_their_mode(tmp_path):
    with impedance() as (sim, module):
        put_user_data(sim, compensation_text())
        folder = tmp_path / "settings"
        folder.mkdir()
        module.set("device", DEVICE)
        module.set("path", str(folder))
        module.set("filename", "../x")
        module.execute()
        assert file_job(module, "save") == "Successfully saved user compensation as 'x.cal'."
        assert (folder / "x.cal").exists() and not (tmp_path / "x.cal").exists()
        # Loading uses the same rule.
        assert file_job(module, "load") == "Successfully loaded user compensation 'x.cal'."

        # An internal calibration of this device goes to the internal node, whatever the module's mode.
        (folder / "internal.cal").write_bytes(compensation_text("INTERNAL", "DEV8"))
        module.set("filename", "internal")
        assert file_job(module, "load") == "Successfully loaded user compensation 'internal.cal'."
        assert len(node(sim, "/dev8/raw/impedance/calib/internal/binarydata")["vector"]) == 820
        # One of another device is refused, even when its device stands before its mode.
        text = compensation_text("INTERNAL", "dev9").replace(b'"MODE": "INTERNAL",', b"")
        text = text.replace(b'"DEVICE": "dev9"', b'"DEVICE": "dev9", "MODE": "INTERNAL"')
        (folder / "other.cal").write_bytes(text)
        module.set("filename", "other")
        assert file_job(module, "load") == "Internal calibration cannot be transferred between devices."

        # A file the reader cannot convert ends its job with the reason.
        (folder / "bad.cal").write_bytes(b'{"HEADER": {"VERSION": "three"}}')
        module.set("filename", "bad")
        assert file_job(module, "load") == "Cannot convert the value of VERSION in the calibration data."
        module.set("filename", "missing")
        assert file_job(module, "load") == "File 'missing.cal' does not exist."
        # A name given with its suffix names that file.
        module.set("filename", "x.cal")
        assert file_job(module, "save") == "Successfully saved user compensation as 'x.cal'."
        assert file_job(module, "load") == "Successfully loaded user compensation 'x.cal'."
        assert sorted(os.listdir(folder)) == ["bad.cal", "internal.cal", "other.cal", "x.cal"]


def test_a_save_that_fails_half_way_leaves_the_previous_compensation_whole(tmp_path):
    folder = tmp_path / "cal"
    folder.mkdir()
    previous = compensation_text()
    (folder / "comp.cal").write_bytes(previous)
    with impedance() as (sim, module):
        # More data than the files of the process may hold.
        put_user_data(sim, compensation_text() + b" " * (64 << 10))
        module.set("device", DEVICE)
        module.set("path", str(folder))
        module.set("filename", "comp")
        module.execute()
        with file_size_limit(16 << 10):
            message = file_job(module, "save")
        assert message == ("Failed to write file '%s': File too large. Failed to save compensation data."
                           % (folder / "comp.cal"))
        assert (folder / "comp.cal").read_bytes() == previous
        assert os.listdir(folder) == ["comp.cal"]


def refused_folder(tmp_path, cause):
    """A folder in which no file can be made, and the system's reason. The read-only and the inode-less file
    systems are those tests/support/with_small_file_systems.sh mounts (CTest runs this test under it)."""
    if cause == "missing folder":
        return tmp_path / "missing", "No such file or directory"
    variable, reason = {"read-only file system": ("VEXAL_READONLY_FOLDER", "Read-only file system"),
                        "no inodes left": ("VEXAL_NO_INODES_FOLDER", "No space left on device")}[cause]
    if not os.environ.get(variable):
        pytest.skip("no %s of its own here" % cause)
    folder = os.path.join(os.environ[variable], "existing") if cause == "read-only file system" else \
        os.environ[variable]
    return folder, reason


@pytest.mark.parametrize("cause", ["missing folder", "read-only file system", "no inodes left"])
def test_a_save_that_cannot_make_its_file_says_why(tmp_path, cause):
    folder, reason = refused_folder(tmp_path, cause)
    with impedance() as (sim, module):
        put_user_data(sim, compensation_text())
        module.set("device", DEVICE)
        module.set("path", str(folder))
        module.set("filename", "comp")
        module.execute()
        assert file_job(module, "save") == "Cannot open file comp.cal: %s. Failed to save compensation data." % reason
        assert not os.path.exists(os.path.join(folder, "comp.cal"))


@pytest.mark.parametrize("name, message", [
    # A name the system cannot follow is no missing file: the message says why.
    ("loop", "Cannot open file 'loop.cal': Too many levels of symbolic links."),
    ("missing", "File 'missing.cal' does not exist."),
])
def test_a_load_of_a_name_that_leads_to_no_file_says_why(tmp_path, name, message):
    os.symlink("loop.cal", tmp_path / "loop.cal")
    with impedance() as (sim, module):
        module.set("device", DEVICE)
        module.set("path", str(tmp_path))
        module.set("filename", name)
        module.execute()
        assert file_job(module, "load") == message


def test_a_file_name_as_long_as_the_system_takes_is_saved_and_loaded(tmp_path):
    folder = tmp_path / "cal"
    folder.mkdir()
    # 251 letters and ".cal": the 255 bytes the system takes in a name.
    name = "c" * (os.pathconf(folder, "PC_NAME_MAX") - len(".cal"))
    with impedance() as (sim, module):
        data = compensation_text()
        put_user_data(sim, data)
        module.set("device", DEVICE)
        module.set("path", str(folder))
        module.set("filename", name)
        module.execute()
        assert file_job(module, "save") == "Successfully saved user compensation as '%s.cal'." % name
        assert (folder / (name + ".cal")).read_bytes() == data
        assert os.listdir(folder) == [name + ".cal"]
        assert file_job(module, "load") == "Successfully loaded user compensation '%s.cal'." % name


def test_a_file_beyond_the_size_of_any_compensation_is_refused_before_it_is_read(tmp_path):
    # Compensation text that loads, padded with white space past the largest file that is read; and a
    # sparse file of 300 MB, which would take gigabytes to read. Neither is read, nothing is uploaded,
    # and the message gives the size and the limit.
    limit = 64 << 20
    padded = compensation_text()
    (tmp_path / "padded.cal").write_bytes(padded + b" " * (limit + 1 - len(padded)))
    with open(tmp_path / "sparse.cal", "wb") as sparse:
        sparse.truncate(300 << 20)
    (tmp_path / "fits.cal").write_bytes(padded + b" " * (limit - len(padded)))
    with impedance() as (sim, module):
        module.set("device", DEVICE)
        module.set("path", str(tmp_path))
        module.execute()
        for name, size in (("padded", limit + 1), ("sparse", 300 << 20)):
            module.set("filename", name)
            assert file_job(module, "load") == (
                "Failed to load user compensation '%s.cal'. It holds %d bytes, more than the %d bytes of the "
                "largest compensation file. \nPlease make sure you are using an original compensation file."
                % (name, size, limit))
            assert not node(sim, "/dev8/raw/impedance/calib/user/binarydata")["vector"], name
        module.set("filename", "fits")
        assert file_job(module, "load") == "Successfully loaded user compensation 'fits.cal'."


def hostile_compensation(header=None, condition=None, lists=None):
    """The compensation of compensation_text with two points (POINTS given) and members replaced."""
    document = json.loads(compensation_text())
    document["HEADER"]["POINTS"] = 2
    document["HEADER"].update(header or {})
    document["TRACES"].append(json.loads(json.dumps(document["TRACES"][0])))
    document["TRACES"][0]["CONDITION"].update(condition or {})
    document["TRACES"][1]["TRACE"].update(lists or {})
    return json.dumps(document).encode()


NOT_FINITE = "The value of %s in %s of the calibration data is not a finite number."
NOT_A_PAIR = "The value of %s in %s of the calibration data is not a pair of two numbers."


def limit_rows(row):
    """A frequency-limit table of eight rows, the second of which is row."""
    return [[0.01, 1e7], row, [1e-5, 1e3]] + [[0, 0]] * 5


HOSTILE_COMPENSATIONS = [
    ("frequency", hostile_compensation(lists={"FREQUENCY": ["inf", 1000.0]}), NOT_FINITE % ("FREQUENCY", "trace 2")),
    ("short", hostile_compensation(lists={"SHORT": [["nan", "inf"], [1, 1]]}), NOT_FINITE % ("SHORT", "trace 2")),
    ("load", hostile_compensation(lists={"LOAD": [[1, 1], [1, "nan"]]}), NOT_FINITE % ("LOAD", "trace 2")),
    ("voltage range", hostile_compensation(condition={"VOLTAGERANGES": ["nan"]}),
     NOT_FINITE % ("VOLTAGERANGES", "trace 1")),
    ("current gain", hostile_compensation(condition={"EXTCURRENTGAIN": "inf"}),
     NOT_FINITE % ("EXTCURRENTGAIN", "trace 1")),
    ("start", hostile_compensation(header={"START": "nan", "STOP": "-inf"}), NOT_FINITE % ("START", "the header")),
    ("stop", hostile_compensation(header={"STOP": "-inf"}), NOT_FINITE % ("STOP", "the header")),
    ("delay", hostile_compensation(header={"COMPDELAY": ["inf", 1e-9]}), NOT_FINITE % ("COMPDELAY", "the header")),
    ("delay nan", hostile_compensation(header={"COMPDELAY": ["NaN"]}), NOT_FINITE % ("COMPDELAY", "the header")),
    ("4T limit row", hostile_compensation(header={"FREQLIMIT4T": limit_rows(["nan", "inf"])}),
     NOT_FINITE % ("FREQLIMIT4T", "the header")),
    ("2T limit row", hostile_compensation(header={"FREQLIMIT2T": limit_rows([0.001, "-inf"])}),
     NOT_FINITE % ("FREQLIMIT2T", "the header")),
    ("limit row of one value", hostile_compensation(header={"FREQLIMIT2T": limit_rows([0.001])}),
     NOT_A_PAIR % ("FREQLIMIT2T", "the header")),
    ("short reference", hostile_compensation(condition={"SHORTRL": ["inf", 0]}), NOT_FINITE % ("SHORTRL", "trace 1")),
    ("load reference", hostile_compensation(condition={"LOADRC": ["nan", "-nan"]}), NOT_FINITE % ("LOADRC", "trace 1")),
    ("2T reference", hostile_compensation(condition={"SHORT2TRL": [0, 0], "OPEN2TRC": [50, "inf"],
                                                     "LOAD2TRC": [100, 0]}), NOT_FINITE % ("OPEN2TRC", "trace 1")),
    ("pair of one value", hostile_compensation(condition={"OPENRC": [50.0]}), NOT_A_PAIR % ("OPENRC", "trace 1")),
    ("points -5", hostile_compensation(header={"POINTS": -5}),
     "The value of POINTS in the header of the calibration data, -5, does not match the traces, the longest of "
     "which (trace 1) holds 2 frequencies."),
    ("points 10**18", hostile_compensation(header={"POINTS": 10 ** 18}),
     "The value of POINTS in the header of the calibration data, 1000000000000000000, does not match the traces, "
     "the longest of which (trace 1) holds 2 frequencies."),
    # Values the instrument would get other than as written: a list of another length than its grid, a
    # point of other than two numbers, a mode no text names, a limit table of other than 8 rows, a trace
    # without its ranges, no trace at all.
    ("one point more", hostile_compensation(lists={"SHORT": [[1.5, 0.5], [2.5, 1.5], [3.5, 2.5]]}),
     "The value of SHORT in trace 2 of the calibration data holds 3 points, where its FREQUENCY holds 2."),
    ("one point fewer", hostile_compensation(lists={"LOAD": [[1000, -1]]}),
     "The value of LOAD in trace 2 of the calibration data holds 1 points, where its FREQUENCY holds 2."),
    ("point of one value", hostile_compensation(lists={"SHORT": [[1.5], [2.5, 1.5]]}),
     "Point 1 of SHORT in trace 2 of the calibration data is not a pair of two numbers."),
    ("point of three values", hostile_compensation(lists={"SHORT": [[1.5, 0.5], [1.5, 0.5, 9]]}),
     "Point 2 of SHORT in trace 2 of the calibration data is not a pair of two numbers."),
    ("mode SOLX", hostile_compensation(header={"MODE": "SOLX"}),
     "The value of MODE in the header of the calibration data names no compensation mode (NONE, S, O, SO, L, SL, "
     "OL, SOL, LLL or INTERNAL)."),
    ("empty mode", hostile_compensation(header={"MODE": ""}),
     "The value of MODE in the header of the calibration data names no compensation mode (NONE, S, O, SO, L, SL, "
     "OL, SOL, LLL or INTERNAL)."),
    ("7 limit rows", hostile_compensation(header={"FREQLIMIT4T": limit_rows([0.001, 1e6])[:7]}),
     "The value of FREQLIMIT4T in the header of the calibration data holds 7 rows, where a frequency-limit table "
     "holds 8."),
    ("9 limit rows", hostile_compensation(header={"FREQLIMIT2T": limit_rows([0.001, 1e6]) + [[0, 0]]}),
     "The value of FREQLIMIT2T in the header of the calibration data holds 9 rows, where a frequency-limit table "
     "holds 8."),
    ("null current ranges", hostile_compensation(condition={"CURRENTRANGES": None}),
     "Cannot convert the value of CURRENTRANGES in the calibration data."),
]


def raw_compensation(edit):
    """The text of hostile_compensation changed by edit, for what a JSON writer does not write."""
    return edit(hostile_compensation().decode()).encode()


def without_current_ranges(text):
    document = json.loads(text)
    del document["TRACES"][1]["CONDITION"]["CURRENTRANGES"]
    return json.dumps(document)


def without_traces(text):
    document = json.loads(text)
    document["TRACES"] = []
    return json.dumps(document)


RAW_COMPENSATIONS = [
    ("grid twice", raw_compensation(lambda t: t.replace('"FREQUENCY": [100.0, 1000.0]',
                                                        '"FREQUENCY": [100.0, 1000.0], "FREQUENCY": [1.0, 2.0]', 1)),
     "The calibration data give FREQUENCY twice in trace 1."),
    ("short and load0", raw_compensation(lambda t: t.replace('"SHORT":', '"LOAD0": [[1, 1], [2, 2]], "SHORT":', 1)),
     "The calibration data give both LOAD0 and SHORT in trace 1, which name one value."),
    ("trace without current ranges", raw_compensation(without_current_ranges),
     "The calibration data give no CURRENTRANGES in trace 2."),
    ("no traces", raw_compensation(without_traces), "The calibration data hold no trace."),
    ("byte-order mark", b"\xef\xbb\xbf" + compensation_text(),
     "The calibration data are no JSON text: the text begins with a byte-order mark (EF BB BF)."),
    ("trailing text", compensation_text() + b"\nx",
     "The calibration data are no JSON text: text follows the JSON value at byte %d." % (len(compensation_text()) + 1)),
    ("syntax error", b'{"HEADER": {"MODE": "SOL",}}',
     "The calibration data are no JSON text: syntax error at byte 26."),
    ("empty file", b"", "The calibration data are empty."),
]


def test_a_compensation_no_instrument_can_take_is_refused_and_nothing_reaches_the_device(tmp_path):
    with impedance() as (sim, module):
        module.set("device", DEVICE)
        module.set("path", str(tmp_path))
        module.execute()
        for name, text, message in HOSTILE_COMPENSATIONS + RAW_COMPENSATIONS:
            (tmp_path / "hostile.cal").write_bytes(text)
            module.set("filename", "hostile")
            since = log_length(sim)
            assert file_job(module, "load") == message, name
            assert [e for e in sim.control(cmd="requests", since=since)["requests"]
                    if "calib" in e.get("path", "")] == [], name
            for kind in ("user", "internal"):
                assert not node(sim, "/dev8/raw/impedance/calib/%s/binarydata" % kind)["vector"], name


def release_pipe(path):
    """Lets a reader that waits in a named pipe for a writer go on: a writer comes and leaves."""
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass  # no reader waits


def test_a_file_that_is_no_regular_file_or_far_beyond_any_compensation_is_refused(tmp_path):
    # A named pipe without a writer, a device, a folder, and a grid of 200,000 points without data lists
    # (0.8 MB that would become 19 MB of unmeasured points and as large an image): each load ends with
    # the load failure at once, and nothing is uploaded.
    os.mkfifo(tmp_path / "pipe.cal")
    os.symlink("/dev/null", tmp_path / "device.cal")
    (tmp_path / "folder.cal").mkdir()
    trace = '{"CONDITION": {"VOLTAGERANGES": 1, "CURRENTRANGES": 1}, "TRACE": {"FREQUENCY": [%s]}}'
    (tmp_path / "grid.cal").write_text('{"TRACES": [%s]}' % (trace % ",".join(["1"] * 200000)))
    with impedance() as (sim, module):
        module.set("device", DEVICE)
        module.set("path", str(tmp_path))
        module.execute()
        try:
            for name, reason in (("pipe", "It is no regular file."), ("device", "It is no regular file."),
                                 ("folder", "It is no regular file."),
                                 ("grid", "The calibration text holds more data than any compensation. \nPlease "
                                          "make sure you are using an original compensation file.")):
                module.set("filename", name)
                assert file_job(module, "load") == "Failed to load user compensation '%s.cal'. %s" % (name, reason)
                assert not node(sim, "/dev8/raw/impedance/calib/user/binarydata")["vector"], name
        finally:
            release_pipe(tmp_path / "pipe.cal")


def test_a_job_that_fails_on_the_instrument_is_reported_and_ends():
    import vexal.qvPython as q
    from sim_process import SimProcess

    # A device of no named type lacks the impedance unit's output nodes: preparing the compensation fails.
    with SimProcess("--devices", DEVICE) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.impedanceModule()
        try:
            module.set("device", DEVICE)
            module.set("mode", 1)
            module.execute()
            message = run_step(module, 0, timeout=30)
            assert "imps/0/output/demod" in message.lower(), message
            # The job ended: the loop is idle and takes a new request.
            assert module.getInt("calibrate") == 0
            module.set("calibrate", 1)
            wait_until(lambda: module.getInt("calibrate") == 0, "second request not served", 30)
        finally:
            module.clear()
            del module, daq
            gc.collect()


def test_a_step_without_the_current_samples_fails_and_is_not_counted():
    # The current demodulator's samples do not exist: the step fails with the reason, no bit is set.
    with impedance("CIMRALI", "--absent", "/%s/demods/1/sample" % DEVICE) as (sim, module):
        start_compensation(sim, module, 1)
        use_load(sim, *SHORT)
        message = run_step(module, 0)
        assert "Calibration failed." in message and "/dev8/demods/1/sample" in message, message
        assert module.getInt("status") == 0


LOST = "Connection lost. The data server closed the connection"


def named_loss(module):
    """Waits until a call names the loss of the module's connection; its text."""
    failures = []

    def fails():
        try:
            module.getInt("calibrate")
        except RuntimeError as failure:
            failures.append(str(failure))
            return True
        return False

    wait_until(fails, "the loss was not named", timeout=30.0)
    return failures[0]


@pytest.mark.parametrize("when", ["before any step", "after a step", "during a step"])
def test_one_execute_restarts_the_module_and_its_sweeper_after_the_server_restarted(when):
    # A server restart ends both sessions of the module: its own and its sweeper's, which between steps rests
    # until a step needs it and so has not met the loss yet. The one execute after the loss has been named
    # renews both, and the next step is measured on the new server.
    import vexal.qvPython as q
    from sim_process import SimProcess

    arguments = ("--devices", DEVICE, "--device-type", "%s=CIMRALI" % DEVICE, "--knob", "response=load")

    def serving(*more):
        sim = SimProcess(*arguments, *more)
        sim.control(cmd="set", path="/%s/imps/0/demod/rate" % DEVICE, value=1000.0)
        return sim

    sim = serving()
    try:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.impedanceModule()
        try:
            start_compensation(sim, module, 1)
            use_load(sim, *SHORT)
            if when == "after a step":
                assert "successfully finished" in run_step(module, 0)
            elif when == "during a step":
                module.set("step", 0)
                module.set("calibrate", 1)
                wait_until(lambda: module.getString("message").startswith("Started") and progress(module) > 0,
                           "the step did not start its sweep")
            port = sim.port
            sim.stop()
            sim = serving("--port", str(port))
            assert LOST in named_loss(module)
            module.execute()
            use_load(sim, *SHORT)
            message = run_step(module, 0)
            assert "successfully finished" in message, message
            assert module.getInt("status") == 1
            # Both sessions are the new server's: the module's own and its sweeper's.
            assert len(sim.control(cmd="sessions")["sessions"]) == 2
        finally:
            module.clear()
            del module, daq
            gc.collect()
    finally:
        sim.stop()
