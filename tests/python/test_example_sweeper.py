"""The sweeper example (examples/python_sweeper.py) against the simulated data server, whose samples
follow the swept frequency by a known function (x = 1e-6 f)."""
import glob
import os
import re
import subprocess
import sys

import h5py
import numpy as np

from daq_support import PACKAGE_ROOT, Sim

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "python_sweeper.py")
GRID = [1000.0 * k for k in range(1, 11)]


def test_the_sweeper_example_runs_saves_and_reads_back(tmp_path):
    with Sim("--devices", "dev1", "--knob", "response=linear", "--knob", "settle_delay=0.003") as sim:
        result = subprocess.run([sys.executable, EXAMPLE, "127.0.0.1", str(sim.port), "dev1", str(tmp_path)],
                                capture_output=True, text=True, timeout=120,
                                env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    assert result.returncode == 0, result.stdout + result.stderr
    out = result.stdout
    lines = re.findall(r"^progress.*$", out, re.M)
    assert all(re.fullmatch(r"progress +\d+ %", line) for line in lines[:-1]), out
    assert lines[-1] == "progress 100 %, sweep finished", out
    progress = [int(re.match(r"progress +(\d+)", line).group(1)) for line in lines]
    assert progress == sorted(progress), out
    assert "10 points of /dev1/demods/0/sample:" in out
    assert "the same as read" in out, out
    [path] = glob.glob(str(tmp_path / "sweep_example_000" / "sweep_example_00000.h5"))
    with h5py.File(path, "r") as f:
        group = f["000/dev1/demods/0/sample"]
        np.testing.assert_array_equal(group["grid"][()], GRID)
        np.testing.assert_allclose(group["x"][()], 1e-6 * np.array(GRID), rtol=1e-12)
        assert (group["count"][()] >= 10).all()
