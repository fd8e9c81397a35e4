"""save(name) under a new name on a measurement that runs without end saves the results the module holds: the
name's change resets the running measurement only after the save took them, and the measurement goes on."""
import itertools

import pytest

from test_save_call import DEMOD, MODULES, module_on_server
from waiting import wait_until

KINDS = ["data acquisition", "zoom FFT"]


def saved_under_a_new_name(module, names):
    """Asks for saves, each under a name the module has not had, until one is taken: until the module holds
    results to save. The name it was taken under; a refusal other than "Nothing to save" fails the test."""
    taken = []

    def save():
        name = next(names)
        try:
            module.save(name)
        except RuntimeError as failure:
            assert str(failure).startswith("Nothing to save: "), str(failure)
            return False
        taken.append(name)
        return True

    wait_until(save, "no save of the running measurement was taken")
    return taken[0]


def chunk_count(path):
    """How many results (grids, spectra) the file holds for the demodulator's samples."""
    import h5py

    counts = []
    with h5py.File(path, "r") as f:
        f.visititems(lambda name, item: counts.append(name.count("/")) if isinstance(item, h5py.Group) else None)
        # The results of one node are groups below its path, one per chunk: the deepest groups.
        groups = []
        f.visititems(lambda name, item: groups.append(name) if isinstance(item, h5py.Group) else None)
    deepest = max(counts)
    return sum(1 for name in groups if name.count("/") == deepest)


@pytest.mark.parametrize("kind", KINDS)
def test_save_under_a_new_name_saves_what_a_running_measurement_holds(tmp_path, kind):
    create, sim_args, measure = MODULES[kind]
    with module_on_server(create, sim_args) as (sim, module):
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "hdf5")
        measure(sim, module, endless=True)
        name = saved_under_a_new_name(module, ("x%d" % i for i in itertools.count()))
        assert module.getString("save/filename") == name
        wait_until(lambda: module.getInt("save/save") == 0, '"save/save" stays at 1')
        files = list(tmp_path.glob("%s_000/*.h5" % name))
        assert len(files) == 1, sorted(tmp_path.rglob("*"))
        assert chunk_count(files[0]) >= 1
        # The measurement goes on after the reset of the name's change, and a read takes what it makes.
        assert not module.finished()
        wait_until(lambda: any(path.startswith(DEMOD) for path in module.read(True)),
                   "the measurement gave nothing after the save")
