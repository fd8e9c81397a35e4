"""scripts/demo_python.sh runs the session example against a simulated data server of its own and
writes nothing into the build tree: its command log goes to the file named or to a temporary one."""
import os
import re
import subprocess

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "demo_python.sh")
BUILD = os.path.abspath(os.environ["VEXAL_BUILD_DIR"])


@pytest.fixture
def build_tree():
    # The script runs the package of build/ beside it.
    if BUILD != os.path.join(ROOT, "build"):
        pytest.skip("the script runs build/, the tests %s" % BUILD)
    return BUILD


def demo(tmp_path, *args):
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    return subprocess.run(["bash", SCRIPT, *args], capture_output=True, text=True, timeout=120,
                          env=dict(env, TMPDIR=str(tmp_path)))


def printed_log(done):
    assert done.returncode == 0, done.stdout + done.stderr
    [log] = re.findall(r"^---- command log (.*)$", done.stdout, re.M)
    assert "daq.subscribe('/dev1234/demods/0/sample')" in open(log).read()
    return log


def files_in(folder):
    # Other tests that run beside this one make folders of their own in the build tree; the script
    # would leave a file there or beside the package it runs.
    return sorted(entry.name for entry in os.scandir(folder) if entry.is_file())


def test_without_an_argument_the_log_is_a_temporary_file_and_the_build_tree_stays_as_it_was(build_tree, tmp_path):
    folders = [build_tree, os.path.join(build_tree, "python")]
    before = [files_in(folder) for folder in folders]
    log = printed_log(demo(tmp_path))
    assert os.path.dirname(log) == str(tmp_path)
    assert [files_in(folder) for folder in folders] == before


def test_the_log_goes_to_the_file_named(build_tree, tmp_path):
    named = tmp_path / "named" / "session.py"
    named.parent.mkdir()
    assert printed_log(demo(tmp_path, str(named))) == str(named)


def test_more_than_one_argument_is_refused_with_the_usage(build_tree, tmp_path):
    done = demo(tmp_path, "a.py", "b.py")
    assert done.returncode == 2
    assert done.stderr.startswith("usage: ")
