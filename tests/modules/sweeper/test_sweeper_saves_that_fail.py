"""Saves of the sweeper that used to hang its background saver or to pass for done although nothing was
written."""
import time

from test_sweeper_module import finished_sweep, sweeper, wait_for_saver


def test_names_with_references_to_control_characters_save_and_the_module_clears_at_once(tmp_path):
    start = time.monotonic()
    with sweeper() as (_, module):
        finished_sweep(module)
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "csv")
        for name in ("&#0;z", "&#x0;", "run&#0;"):
            module.save(name)
            wait_for_saver(module)
    # Clearing waited for no stuck saver thread.
    assert time.monotonic() - start < 60
    assert sorted(p.name for p in tmp_path.iterdir()) == ["_000", "run_000", "z_000"]


def test_a_save_that_cannot_be_written_leaves_no_file_and_keeps_save_at_one(tmp_path):
    blocker = tmp_path / "afile"
    blocker.write_text("not a folder")
    with sweeper() as (_, module):
        finished_sweep(module)
        module.set("save/fileformat", "hdf5")
        module.set("save/directory", str(blocker / "saves"))
        module.save("run")
        # Time for many steps of the module thread, which would set it back to 0.
        time.sleep(1.0)
        assert module.getInt("save/save") == 1
        long_name = "n" * 300
        module.set("save/directory", str(tmp_path))
        module.set("save/save", 0)
        module.save(long_name)
        time.sleep(1.0)
        assert module.getInt("save/save") == 1
        assert sorted(p.name for p in tmp_path.iterdir()) == ["afile"]
        # Asked again with a folder and a name that work, the sweeper saves.
        module.set("save/save", 0)
        module.save("run")
        wait_for_saver(module)
        assert (tmp_path / "run_000" / "run_00000.h5").is_file()
