"""A save that failed, asked for before the module's own connection was lost, is raised by the clear that
follows, together with the loss when the clear raises that too: no failure of a save is hidden behind
another one, on every saving module kind."""
import pytest

from test_save_call import MODULES
from test_saves_asked_for_are_written import LOST, measured_module, session_ids
from waiting import wait_until


@pytest.mark.parametrize("kind", list(MODULES))
def test_the_clear_after_a_loss_raises_the_save_that_failed_before_it(tmp_path, kind):
    blocker = tmp_path / "plain"
    blocker.write_text("a regular file, where the save wants a folder")
    folder = blocker / "below"
    with measured_module(kind, tmp_path, "hdf5") as held:
        module, sim = held["module"], held["sim"]
        module.set("save/directory", str(folder))
        # Taken from the results held; the saver then fails to make the folder.
        module.save("y")
        for session in held["own"]:
            sim.control(cmd="inject", action="reset", session=session)
        wait_until(lambda: not held["own"] & session_ids(sim), "the server kept the module's connection")
        # Cleared here: the holder must not clear it again.
        held["module"] = None
        with pytest.raises(RuntimeError) as raised:
            module.clear()
        text = str(raised.value)
        assert "Could not create directory '%s'" % folder in text, text
        # The loss, when the module's thread met it before the clear, is named first, the save after it.
        assert text.startswith(LOST) or text.startswith("Could not create directory"), text
