"""A module's save(fileName) on every saving module from Python against the simulated data server:
after a measurement that produced results, the call writes them under the save directory, in a file
that h5py opens."""
import contextlib
import gc

import pytest

from waiting import save_and_await_its_end, wait_until

DEMOD = "/dev1/demods/0/sample"


def measure_sweep(sim, module, endless=False):
    module.set("device", "dev1")
    module.set("start", 1000.0)
    module.set("stop", 4000.0)
    module.set("samplecount", 4)
    module.set("endless", int(endless))
    module.subscribe(DEMOD)
    module.execute()
    if not endless:
        wait_until(module.finished)


def measure_spectrum(sim, module, endless=False):
    module.set("device", "dev1")
    module.set("bit", 6)
    module.set("endless", int(endless))
    module.subscribe(DEMOD)
    module.execute()
    if not endless:
        wait_until(module.finished)


def measure_grid(sim, module, endless=False):
    module.set("device", "dev1")
    module.set("type", 0)
    module.set("grid/cols", 40)
    module.set("grid/rows", 3)
    module.set("duration", 0.04)
    module.set("count", 1)
    module.set("endless", int(endless))
    module.subscribe(DEMOD + ".x")
    module.execute()
    if not endless:
        wait_until(module.finished)


def measure_frames(sim, module, endless=False):
    module.set("trigger/device", "dev1")
    module.set("trigger/buffersize", 0.3)
    module.set("trigger/0/triggernode", DEMOD + ".x")
    module.set("trigger/0/type", 1)
    module.set("trigger/0/level", 0.0)
    module.set("trigger/0/holdoff/time", 0.05)
    module.set("trigger/0/count", 1)
    module.set("trigger/endless", int(endless))
    module.subscribe(DEMOD)
    module.execute()
    assert sim.wait_streamed(DEMOD)
    sim.control(cmd="advance", steps=30)
    if not endless:
        wait_until(module.finished)


def measure_shots(sim, module, endless=False):
    """The scope module goes on measuring until it is finished, endless or not."""
    wave = "/dev1/scopes/0/wave"
    module.set("mode", 0)
    module.subscribe(wave)
    module.execute()
    sim.control(cmd="scope_shot", path=wave, length=256, dwords=64, sequence=1)
    wait_until(lambda: module.getInt("records") == 1)


# Each saving module with the server it measures on and a measurement that leaves results in it: one that
# has finished, or with endless=True, one that goes on until the module is finished.
MODULES = {
    "sweeper": ("sweep", ("--knob", "response=linear"), measure_sweep),
    "zoom FFT": ("zoomFFT", ("--knob", "tone=100.0,0.25"), measure_spectrum),
    "data acquisition": ("dataAcquisitionModule", (), measure_grid),
    "recorder": ("record", ("--knob", "tone=10.0,1.0", "--knob", "stream_interval_ms=0"), measure_frames),
    "scope": ("scopeModule", (), measure_shots),
}


@contextlib.contextmanager
def module_on_server(create, sim_args):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1", *sim_args) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        daq.setDouble("/dev1/demods/0/rate", 10000.0)
        module = getattr(daq, create)()
        try:
            yield sim, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


@pytest.mark.parametrize("kind", list(MODULES))
def test_save_writes_the_results_under_the_save_directory(tmp_path, kind):
    import h5py

    create, sim_args, measure = MODULES[kind]
    with module_on_server(create, sim_args) as (sim, module):
        measure(sim, module)
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "hdf5")
        module.save("named")
        assert module.getString("save/filename") == "named"
        wait_until(lambda: module.getInt("save/save") == 0)
        files = list(tmp_path.glob("named_000/named_00000.h5"))
        assert files, sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
        with h5py.File(files[0], "r") as f:
            saved = []
            f.visit(saved.append)
        # The results are stored under the device's node paths.
        assert any("dev1/" in name for name in saved), saved


ZVIEW_TAKES_NOTHING = ("Nothing was saved in the ZView format, which holds impedance samples and sweeps only: "
                       "the results hold none.")
SXM_TAKES_NOTHING = "Nothing was saved in the SXM format, which holds images of grid data only: the results hold none."

# What a save of each module's results writes in the two formats that take only some kinds of data: a
# file, or the failure the next call raises.
PARTIAL_FORMATS = {
    ("sweeper", "zview"): None, ("sweeper", "sxm"): SXM_TAKES_NOTHING,
    ("zoom FFT", "zview"): ZVIEW_TAKES_NOTHING, ("zoom FFT", "sxm"): SXM_TAKES_NOTHING,
    ("data acquisition", "zview"): ZVIEW_TAKES_NOTHING, ("data acquisition", "sxm"): None,
    ("recorder", "zview"): ZVIEW_TAKES_NOTHING, ("recorder", "sxm"): SXM_TAKES_NOTHING,
    ("scope", "zview"): ZVIEW_TAKES_NOTHING, ("scope", "sxm"): SXM_TAKES_NOTHING,
}


@pytest.mark.parametrize("kind, fileformat", list(PARTIAL_FORMATS))
def test_a_save_in_a_format_that_takes_none_of_the_results_fails_and_says_why(tmp_path, kind, fileformat):
    create, sim_args, measure = MODULES[kind]
    with module_on_server(create, sim_args) as (sim, module):
        measure(sim, module)
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", fileformat)
        failure = save_and_await_its_end(module, "named")
        expected = PARTIAL_FORMATS[kind, fileformat]
        if expected is None:
            assert failure is None, failure
        else:
            # Raised by a later call, the failure names the save it belongs to.
            assert failure.startswith(expected + " This is the failure of an earlier save 'named' in the "), failure
            assert failure.endswith(" module, written after its call had returned."), failure
        files = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_file())
        if failure is None:
            assert files and all(f.startswith("named_000/") for f in files), files
        else:
            assert files == [], "a save that fails leaves nothing behind"


# The kinds that hold nothing to save, with the saving kinds above every module kind: each refuses a save with
# a sentence that says it does not save, instead of a call that seems to have saved.
NOT_SAVING = ["awgModule", "deviceSettings", "pidAdvisor", "precompensationAdvisor", "impedanceModule",
              "multiDeviceSyncModule", "quantumAnalyzerModule"]


def files_below(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


@pytest.mark.parametrize("create", NOT_SAVING)
def test_a_module_that_does_not_save_refuses_the_save_and_writes_nothing(tmp_path, monkeypatch, create):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    with module_on_server(create, ()) as (_sim, module):
        before = files_below(tmp_path)
        with pytest.raises(RuntimeError) as raised:
            module.save("named")
        assert str(raised.value) == (
            "The %s module does not save: it has no save parameters. Nothing was saved." % create)
        assert files_below(tmp_path) == before
        # Nothing of the refusal is left for the next call.
        module.finished()
