"""The end of a script whose daemon thread is inside a call of the library, or whose module still measures:
the script ends with its own status and its whole output, and the saves it asked for are written. The
interpreter ends its daemon threads as they take its lock back, which in the middle of the library's code
aborted the process; a module's thread measuring on while the exit destroyed what it used crashed it."""
import os
import subprocess
import sys

import pytest

from daq_support import DEVICE, Sim

import ending_script

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ending_script.py")


@pytest.fixture(scope="module")
def clocked_sim():
    # The clock runs, so that the sweeper measures.
    with Sim("--devices", DEVICE) as server:
        yield server


@pytest.mark.parametrize("case", sorted(ending_script.CALLS))
def test_a_script_ends_with_its_status_and_output_whatever_its_daemon_thread_calls(clocked_sim, tmp_path, case):
    done = subprocess.run([sys.executable, SCRIPT, str(clocked_sim.port), case, str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == ending_script.STATUS, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["line %d" % n for n in range(ending_script.LINES)]
    assert "terminate called" not in done.stderr
    # Every save asked for is written whole: no folder holds only a hidden unfinished file.
    for folder in tmp_path.rglob("loop*"):
        if folder.is_dir():
            assert [f.name for f in folder.iterdir() if not f.name.startswith(".")], sorted(folder.iterdir())


@pytest.mark.parametrize("case", ["poll", "sleep", "sweeper read"])
def test_a_child_made_by_fork_ends_without_the_parents_threads_and_leaves_its_session(clocked_sim, tmp_path, case):
    # The child waited for ever at its end: for the parent's threads that waited without the interpreter lock,
    # and for the parent's modules' threads, neither of which a child has.
    done = subprocess.run([sys.executable, SCRIPT, str(clocked_sim.port), case, str(tmp_path), "fork"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == ending_script.STATUS, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert lines[0] == "child %d 1000.0" % ending_script.CHILD_STATUS
    assert lines[1:] == ["line %d" % n for n in range(ending_script.LINES)]
