"""The README's quick start works as written: its Python blocks run in order, pasted into one interactive
interpreter as the quick start tells the reader to, against a simulated data server started with the
README's own command line (on a free port, put in place of 8004); a block that breaks fails the run and
is named."""
import json
import os
import re
import shlex
import subprocess
import sys

import numpy as np
import pytest

from waiting import wait_until

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
README = os.path.join(ROOT, "README.md")
BUILD = os.path.abspath(os.environ["VEXAL_BUILD_DIR"])
FIRST_PYTHON_LINE_AT_MOST = 80

# Pastes the blocks it reads from stdin into one interactive interpreter, line by line, as a reader pastes
# them into `python3`: a blank line ends a compound statement, and after each block the reader presses
# Enter. A block fails when a line of it cannot be compiled there (a statement after a loop without a
# blank line between them), when it raises, or when it leaves a statement unended.
RUNNER = r'''
import code, json, sys


class Console(code.InteractiveConsole):
    failed = False

    def showsyntaxerror(self, filename=None):
        self.failed = True
        super().showsyntaxerror(filename)

    def showtraceback(self):
        self.failed = True
        super().showtraceback()


console = Console({"__name__": "__main__", "__doc__": None})
for number, block in enumerate(json.load(sys.stdin), 1):
    console.filename = "<README python block %d>" % number
    console.resetbuffer()
    for line in block.splitlines() + [""]:
        more = console.push(line)
        if console.failed:
            sys.exit("README python block %d failed" % number)
    if more:
        sys.exit("README python block %d failed: a statement is left unended" % number)
'''


def readme():
    with open(README) as f:
        return f.read()


def fenced_blocks(language):
    return re.findall(r"^```%s\n(.*?)^```$" % language, readme(), re.S | re.M)


def terminal_server_line():
    """The README's command that starts the server in a terminal of its own (not in the background)."""
    lines = [line for block in fenced_blocks("sh") for line in block.splitlines()
             if line.startswith("/usr/bin/python3 tests/simserver/qvsim.py") and not line.endswith("&")]
    assert lines, "the README has no command that starts the simulated data server in a terminal"
    return lines[0]


@pytest.fixture
def server():
    """The server started by the README's terminal line, on a free port; it ends when its stdin closes."""
    line = terminal_server_line()
    assert "--port 8004" in line
    process = subprocess.Popen(shlex.split(line.replace("--port 8004", "--port 0")), cwd=ROOT,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        printed = [process.stdout.readline(), process.stdout.readline()]
        assert re.fullmatch(r"PORT (\d+)\nCONTROL \d+\n", "".join(printed)), printed
        yield int(printed[0].split()[1])
    finally:
        process.stdin.close()
        process.wait(timeout=60)


def run_blocks(blocks, port, home):
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"), HOME=str(home))
    # The blocks run where a reader runs them, in the top folder, as far as they read from it.
    if not os.path.exists(os.path.join(str(home), "examples")):
        os.symlink(os.path.join(ROOT, "examples"), os.path.join(str(home), "examples"))
    return subprocess.run([sys.executable, "-c", RUNNER], input=json.dumps([b.replace("8004", str(port))
                                                                             for b in blocks]),
                          capture_output=True, text=True, cwd=str(home), env=env, timeout=600)


def test_the_python_blocks_run_in_order_against_a_fresh_server(server, tmp_path):
    blocks = fenced_blocks("python")
    done = run_blocks(blocks, server, tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    # What the blocks print and save is what the README says they do.
    assert "\n2000.0\n" in "\n" + done.stdout
    assert "['timestamp', 'x', 'y', 'frequency', 'phase', 'dio', 'trigger', 'auxin0', 'auxin1', 'time']" in done.stdout
    assert "Value or node not found" in done.stdout
    assert "Seconds Minimum averaging time per sweep point." in done.stdout
    saved = list((tmp_path / "measurements").glob("first_sweep_000/first_sweep_00000.h5"))
    assert len(saved) == 1, sorted(map(str, tmp_path.rglob("*")))
    # The triggered acquisition: three frames of 200 points, read and saved.
    assert "\n3 (1, 200)\n-0.01\n" in done.stdout
    assert "['000', '001', '002'] (200,)" in done.stdout
    # The sequencer example compiled and was uploaded.
    assert "\n0 0\n" in done.stdout and "File successfully uploaded" in done.stdout


BROKEN_BLOCKS = {
    "a call that raises": "qv.qvDAQServer('127.0.0.1', 8004, 6).getDouble('/nosuch')",
    # Pasted, the statement after the loop belongs to the loop's block: a syntax error, the loop never runs.
    "a statement right after a loop": "n = 0\nwhile n < 3:\n    n += 1\nprint('loop ran', n)",
    "a blank line inside a function": "def f():\n    a = 1\n\n    return a",
    "a statement left open": "print('open',\n",
}


@pytest.mark.parametrize("case", sorted(BROKEN_BLOCKS))
def test_a_block_that_breaks_fails_the_run_and_is_named(server, tmp_path, case):
    done = run_blocks(["import vexal.qvPython as qv", BROKEN_BLOCKS[case], "print('not reached')"], server, tmp_path)
    assert done.returncode != 0
    assert "README python block 2 failed" in done.stderr
    assert "not reached" not in done.stdout and "loop ran" not in done.stdout


def test_the_first_python_block_comes_early_and_a_module_runs_to_a_saved_read():
    text = readme()
    first = text[:text.index("```python\n")].count("\n") + 1
    assert first <= FIRST_PYTHON_LINE_AT_MOST, "the first Python block starts at line %d" % first
    code = "\n".join(fenced_blocks("python"))
    for step in ("daq.sweep()", ".execute()", ".finished()", ".progress()", ".save(", ".read(", ".help(",
                 ".listNodesJSON('*')"):
        assert step in code, step
    assert code.index(".save(") < code.index(".read("), "the module example reads before it saves"


def test_the_pages_the_readme_links_exist():
    links = re.findall(r"\]\(((?!https?:|#)[^)]+)\)", readme())
    assert "docs/building.md" in links and "docs/performance.md" in links
    for link in links:
        assert os.path.exists(os.path.join(ROOT, link)), link


def readme_function(name):
    """The function that a block of the README defines, the block run on its own."""
    [block] = [b for b in fenced_blocks("python") if re.search(r"^def %s\(" % name, b, re.M)]
    scope = {}
    exec(compile(block, "<README block of %s>" % name, "exec"), scope)
    return scope[name]


SCOPE_WAVE = "/dev1234/scopes/0/wave"
GAINS = (0.5, 2.0)  # of channels 1 and 2: the scaling of a 16-bit sample is the gain / 32768
# where the record comes from, and the channels of the shot (a mask)
SHOTS = {
    "polled, both channels": ("poll", 3),
    "polled, the second channel alone": ("poll", 2),
    "scope module, both channels": ("module", 3),
    "scope module, the second channel alone": ("module", 2),
}


def send_shot(sim, mask):
    sim.control(cmd="scope_shot", path=SCOPE_WAVE, channels=mask, length=256, dwords=64, gain0=GAINS[0],
                gain1=GAINS[1])


def polled_shot(daq, sim, mask):
    daq.subscribe(SCOPE_WAVE)
    assert sim.wait_streamed(SCOPE_WAVE)
    send_shot(sim, mask)
    shots = []
    wait_until(lambda: shots.extend(daq.poll(0.05, 10, flat=True).get(SCOPE_WAVE, [])) or shots, "a polled shot")
    return shots[0]


def module_record(daq, sim, mask):
    module = daq.scopeModule()
    try:
        module.set("mode", 0)  # passthrough: the shot's samples as they came
        module.subscribe(SCOPE_WAVE)
        module.execute()
        assert sim.wait_streamed(SCOPE_WAVE)
        send_shot(sim, mask)
        wait_until(lambda: module.getInt("records") == 1, "a scope module record")
        return module.read(True)[SCOPE_WAVE][0][0]
    finally:
        module.clear()


@pytest.mark.parametrize("case", sorted(SHOTS))
def test_the_scope_volts_recipe_fits_polled_shots_and_scope_module_records(case):
    import vexal.qvPython as qv
    from sim_process import SimProcess

    source, mask = SHOTS[case]
    volts = readme_function("volts")
    with SimProcess("--devices", "dev1234") as sim:
        daq = qv.qvDAQServer("127.0.0.1", sim.port, 6)
        record = (polled_shot if source == "poll" else module_record)(daq, sim, mask)
    # A polled shot holds a column per channel, a module's record a row; each enabled channel in order.
    channels = [c for c in (0, 1) if mask >> c & 1]
    raw = np.asarray(record["wave"], dtype=np.float64)
    rows = raw.T if source == "poll" else raw
    assert len(rows) == len(channels)
    expected = np.array([row * GAINS[c] / 32768 for row, c in zip(rows, channels)])
    got = volts(record)
    assert got.shape == raw.shape
    np.testing.assert_allclose(got.T if source == "poll" else got, expected, rtol=1e-6)
