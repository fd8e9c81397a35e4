"""A save asked for is written from the results the module holds, whatever comes after the request: the
module's own connection reset by the data server, a clear, the module deleted, the session disconnected.
"save/save" falls back to 0, so that a loop on it ends, and the file is there for a reader of its format."""
import contextlib
import csv
import gc
import subprocess

import pytest

from test_save_call import MODULES
from waiting import wait_until

FORMATS = ["hdf5", "mat", "csv"]
KINDS = ["data acquisition", "recorder", "scope", "sweeper"]
LOST = "Connection lost"


def session_ids(sim):
    return {entry["id"] for entry in sim.control(cmd="sessions")["sessions"]}


@contextlib.contextmanager
def measured_module(kind, tmp_path, fileformat, measure=None):
    """A module of the kind with a finished measurement (or the one `measure` makes), saving in the format
    below tmp_path; and the ids of the module's own sessions on the server."""
    import vexal.qvPython as q
    from sim_process import SimProcess

    create, sim_args, finished_measurement = MODULES[kind]
    measure = measure or finished_measurement
    with SimProcess("--devices", "dev1", *sim_args) as sim:
        # The module lives in the holder alone, so that a test can end it by deleting it there.
        holder = {"sim": sim, "daq": q.qvDAQServer("127.0.0.1", sim.port, 6)}
        holder["daq"].setDouble("/dev1/demods/0/rate", 10000.0)
        before = session_ids(sim)
        holder["module"] = getattr(holder["daq"], create)()
        holder["own"] = session_ids(sim) - before
        try:
            # A measurement under way is set up for saving first: a new folder resets it.
            if measure is not finished_measurement:
                holder["module"].set("save/directory", str(tmp_path))
            measure(sim, holder["module"])
            holder["module"].set("save/directory", str(tmp_path))
            holder["module"].set("save/fileformat", fileformat)
            yield holder
        finally:
            if holder.get("module") is not None:
                holder["module"].clear()
            holder.clear()
            gc.collect()


def saved_files(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file())


def readable(path, fileformat):
    """Whether a reader of the format, other than this library, finds device data in the file."""
    if fileformat == "hdf5":
        import h5py

        names = []
        with h5py.File(path, "r") as f:
            f.visit(names.append)
        return any("dev1" in name for name in names)
    if fileformat == "csv":
        with open(path, newline="") as f:
            rows = list(csv.reader(f, delimiter=";"))
        return len(rows) >= 2 and len(rows[0]) >= 2
    dump = subprocess.run(["matdump", str(path)], capture_output=True, text=True, check=True).stdout
    return "Name:" in dump


SUFFIX = {"hdf5": ".h5", "mat": ".mat", "csv": ".csv"}


def written(folder, fileformat):
    files = [p for p in saved_files(folder) if p.suffix == SUFFIX[fileformat]]
    return bool(files) and all(readable(p, fileformat) for p in files)


@pytest.mark.parametrize("fileformat", FORMATS)
@pytest.mark.parametrize("kind", KINDS)
def test_a_save_asked_for_before_the_modules_connection_is_reset_is_written_and_save_ends(tmp_path, kind, fileformat):
    with measured_module(kind, tmp_path, fileformat) as held:
        module, sim = held["module"], held["sim"]
        module.save("named")
        for session in held["own"]:
            sim.control(cmd="inject", action="reset", session=session)
        failures = []

        def call(operation):
            try:
                return operation()
            except RuntimeError as failure:
                failures.append(str(failure))
                return None

        def saving():
            return call(lambda: module.getInt("save/save")) != 0

        # The README's loop on "save/save" ends; the loss, if the module met it, is raised once, and nothing
        # else is. A module that meets it only after its save ended raises it at the next call, the clear.
        wait_until(lambda: not saving(), '"save/save" stays at 1')
        saving()
        call(held.pop("module").clear)
        assert len(failures) <= 1 and all(LOST in text for text in failures), failures
        assert written(tmp_path / "named_000", fileformat), saved_files(tmp_path)


def clear(held):
    held.pop("module").clear()


def delete(held):
    del held["module"]
    gc.collect()


def disconnect(held):
    held["daq"].disconnect()
    held.pop("module")


ENDINGS = {"clear": clear, "del": delete, "session end": disconnect}


@pytest.mark.parametrize("fileformat", FORMATS)
@pytest.mark.parametrize("ending", ENDINGS)
def test_a_save_asked_for_right_before_the_module_goes_is_written(tmp_path, ending, fileformat):
    with measured_module("data acquisition", tmp_path, fileformat) as held:
        held["module"].save("named")
        ENDINGS[ending](held)
        wait_until(lambda: written(tmp_path / "named_000", fileformat), "the save was dropped", timeout=30.0)


def test_a_failed_save_asked_for_just_before_the_clear_is_raised_by_the_clear_every_time(tmp_path):
    import vexal.qvPython as q
    from sim_process import SimProcess

    _, sim_args, measure = MODULES["data acquisition"]
    # A file where the save wants its folder: every save fails.
    blocked = tmp_path / "blocked"
    blocked.write_text("")
    with SimProcess("--devices", "dev1", *sim_args) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        daq.setDouble("/dev1/demods/0/rate", 10000.0)
        for _ in range(10):
            module = daq.dataAcquisitionModule()
            measure(sim, module)
            module.set("save/directory", str(blocked))
            module.save("named")
            with pytest.raises(RuntimeError) as raised:
                module.clear()
            assert "blocked" in str(raised.value), str(raised.value)
        del daq
        gc.collect()
