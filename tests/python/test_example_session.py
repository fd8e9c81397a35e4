"""The README's main job: examples/python_session.py against the simulated data server."""
import os
import re
import subprocess
import sys

from daq_support import PACKAGE_ROOT, Sim

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "python_session.py")


def run_python(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))


def test_example_sets_reads_back_polls_and_summarises(tmp_path):
    with Sim("--devices", "dev1234") as sim:
        log = tmp_path / "session_log.py"
        result = run_python(EXAMPLE, "127.0.0.1", str(sim.port), "dev1234", str(log))
        assert result.returncode == 0, result.stderr
        assert sim.control(cmd="get", path="/dev1234/demods/0/order")["value"] == 4
        # The command log replays the session: every logged call runs again against the server.
        sim.control(cmd="set", path="/dev1234/demods/0/order", value=1)
        sim.mark()
        replay = run_python(str(log))
        assert replay.returncode == 0, replay.stderr + log.read_text()
        assert sim.control(cmd="get", path="/dev1234/demods/0/order")["value"] == 4
        names = [r["name"] for r in sim.sent()]
        for name in ("getNodes", "subscribe", "unsubscribe", "sync"):
            assert name in names, (name, names)
    out = result.stdout
    assert "rate = 2000 Sa/s, order = 4, time constant = 0.001 s" in out
    count, span = re.search(r"(\d+) samples of /dev1234/demods/0/sample over ([0-9.]+) s", out).groups()
    assert int(count) > 100 and 0.5 < float(span) < 2.0
    assert "data loss: False" in out
    # The command log the example printed is a Python script.
    compile(log.read_text(), str(log), "exec")
    assert "daq.subscribe('/dev1234/demods/0/sample')" in out
