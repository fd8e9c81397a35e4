"""Save on read on every saving module from Python against the simulated data server: with "save/saveonread"
1, a read of a running measurement and a read of a finished one each write what the reader received
into a file under the save directory, which h5py opens."""
import pytest

from test_save_call import MODULES, module_on_server
from waiting import wait_until


def measure(sim, module, kind, running):
    """Leaves the module with results to read, still measuring or finished."""
    MODULES[kind][2](sim, module, endless=running)
    if kind == "scope" and not running:
        module.finish()


def read_until_results(sim, module, kind):
    """Reads until a read returns device data; the paths of the nodes that held some."""
    received = []

    def read():
        if kind == "recorder":
            sim.control(cmd="advance", steps=10)  # the recorder's data come as the server's clock moves
        result = module.read(True)
        received[:] = [path for path, chunks in result.items() if path.startswith("/dev1/") and len(chunks)]
        return bool(received)

    wait_until(read, "no read returned results")
    return received


def saved_paths(path):
    """The names below the chunk groups of an HDF5 file ("dev1/demods/0/sample/x", ...)."""
    import h5py

    found = []
    with h5py.File(path, "r") as f:
        for chunk in f.values():
            if isinstance(chunk, h5py.Group):
                chunk.visit(found.append)
    return found


@pytest.mark.parametrize("running", [True, False], ids=["running", "finished"])
@pytest.mark.parametrize("kind", list(MODULES))
def test_every_read_saves_what_it_received(tmp_path, kind, running):
    create, sim_args, _ = MODULES[kind]
    with module_on_server(create, sim_args) as (sim, module):
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "hdf5")
        module.set("save/filename", "onread")
        measure(sim, module, kind, running)
        module.set("save/saveonread", 1)
        received = read_until_results(sim, module, kind)
        assert module.finished() != running
        wait_until(lambda: module.getInt("save/save") == 0, '"save/save" stays at 1')
        files = sorted(tmp_path.glob("onread_*/onread_00000.h5"))
        assert files, sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*"))
        if not running:
            assert len(files) == 1, files
        # The last read, which returned results, wrote the last file: the nodes the reader received.
        saved = saved_paths(files[-1])
        for path in received:
            node = path.lstrip("/").split(".")[0]
            assert any(name.startswith(node) for name in saved), (path, saved)
