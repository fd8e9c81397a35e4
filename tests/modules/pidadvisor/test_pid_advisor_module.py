"""The PID advisor "pidAdvisor" from Python against the simulated data server: advise and its published
responses, the writes of "todevice" in the server's request log, tuning against the simulated PID
loop, interruption by a setting, and the clamping of settings."""
import contextlib
import gc
import os
import subprocess
import sys
import time

import numpy as np
import pytest

from waiting import wait_until

WRITES = ("setInt", "setDouble", "syncSetInt", "syncSetDouble")


@contextlib.contextmanager
def advisor(*sim_args, devices="dev1", device="dev1", auto=0):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", devices, *sim_args) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.pidAdvisor()
        try:
            module.set("auto", auto)
            module.set("device", device)
            module.execute()
            yield sim, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


def request(module, name):
    """Sets a request parameter to 1 and waits until the module sets it back to 0."""
    module.set(name, 1)
    wait_until(lambda: module.getInt(name) == 0, name + " stays 1")


def wave(result, name):
    [record] = result["/" + name]
    return record


def writes(sim, since):
    return [(r["path"].lower(), r["value"]) for r in sim.control(cmd="requests", since=since)["requests"]
            if r.get("name") in WRITES]


def log_length(sim):
    return sim.control(cmd="requests")["next"]


def test_calculate_returns_to_zero_and_publishes_gains_and_responses():
    with advisor() as (sim, module):
        request(module, "calculate")
        assert module.getDouble("progress") == 1.0
        p, i = module.getDouble("pid/p"), module.getDouble("pid/i")
        assert (p, i) != (1.0, 100000.0) and p > 0 and i > 0
        # A 10 kHz target needs more than the highest rate, 10000 times the target: the highest rate.
        assert module.getDouble("pid/rate") == 14062500.0
        result = module.read(True)
        bw, pm = module.getDouble("bw"), module.getDouble("pm")
        assert module.getInt("stable") == (1 if pm >= 60 else 0)
        assert module.getInt("targetfail") == (1 if bw < 10000 else 0)

        bode, step = wave(result, "bode"), wave(result, "step")
        assert bode["samplecount"] == 500 and step["samplecount"] == 250
        grid = bode["grid"]
        assert grid[0] == module.getDouble("display/freqstart") and grid[-1] == module.getDouble("display/freqstop")
        assert np.allclose(np.diff(np.log10(grid)), np.log10(grid[-1] / grid[0]) / 499, rtol=1e-9)
        # The closed loop's gain falls to 10^-0.15 of its DC gain at the published bandwidth.
        gain = np.abs(bode["x"] + 1j * bode["y"])
        assert np.interp(np.log10(bw), np.log10(grid), gain) == pytest.approx(10 ** -0.15 * gain[0], rel=1e-3)
        times = step["grid"]
        assert times[0] == 0.0 and times[-1] == module.getDouble("display/timestop")
        assert np.allclose(np.diff(times), times[-1] / 249, rtol=1e-9)
        assert not np.any(step["y"])
        # Integral action: the step response settles at 1 within the plotted time.
        assert step["x"][-1] == pytest.approx(1.0, abs=0.02)
        assert wave(result, "impulse")["samplecount"] == 0


def test_response_alone_keeps_the_gains():
    with advisor() as (sim, module):
        request(module, "response")
        assert (module.getDouble("pid/p"), module.getDouble("pid/i")) == (1.0, 100000.0)
        assert module.getDouble("bw") > 0
        assert wave(module.read(True), "bode")["samplecount"] == 500


def test_auto_recomputes_after_a_model_change():
    with advisor(auto=1) as (sim, module):
        wait_until(lambda: module.getDouble("bw") > 0, "no automatic response")
        first = module.getDouble("bw")
        module.set("pid/p", 4.0)
        wait_until(lambda: module.getDouble("bw") != first, "no response after the change")
        assert module.getInt("calculate") == 0 and module.getInt("response") == 0


# (device type, settings, expected writes after the transfer; "bw" stands for twice the published bandwidth)
TRANSFERS = [
    ("BRALOLI", {"dut/source": 4, "dut/fcenter": 250000.0},
     [("pids/0/p", 1.0), ("pids/0/i", 100000.0), ("pids/0/d", 0.0), ("pids/0/rate", 14060000.0),
      ("pids/0/dlimittimeconstant", 0.0), ("pids/0/demod/order", 4), ("pids/0/demod/timeconstant", 0.0001),
      ("pids/0/demod/harmonic", 1), ("pids/0/center", 250000.0), ("pids/0/limitlower", "-bw"),
      ("pids/0/limitupper", "bw")]),
    ("ARVELLI", {"dut/source": 4, "index": 1, "demod/order": 2},
     [("pids/1/p", 1.0), ("pids/1/i", 100000.0), ("pids/1/d", 0.0), ("pids/1/demod/order", 2),
      ("pids/1/demod/timeconstant", 0.0001), ("pids/1/demod/harmonic", 1), ("pids/1/center", 100000.0),
      ("pids/1/range", "bw")]),
    ("BRALOLI", {"pid/autolimit": 0, "demod/harmonic": 3},
     [("pids/0/p", 1.0), ("pids/0/i", 100000.0), ("pids/0/d", 0.0), ("pids/0/rate", 14060000.0),
      ("pids/0/dlimittimeconstant", 0.0), ("pids/0/demod/order", 4), ("pids/0/demod/timeconstant", 0.0001),
      ("pids/0/demod/harmonic", 3)]),
    ("ARVELLI", {"pid/type": "PLL", "pid/p": 1.0},
     [("plls/0/autotimeconstant", 0), ("plls/0/autopid", 0), ("plls/0/p", 920 / 920.35), ("plls/0/i", round(100000 * 1.02322) / 1.02322),
      ("plls/0/d", 0.0), ("plls/0/timeconstant", 0.0001), ("plls/0/order", 4), ("plls/0/harmonic", 1)]),
]


@pytest.mark.parametrize("device_type,settings,expected", TRANSFERS)
def test_todevice_writes_the_settings_in_order(device_type, settings, expected):
    with advisor("--device-type", "dev1=" + device_type) as (sim, module):
        for name, value in settings.items():
            module.set(name, value)
        request(module, "response")
        bw = 2 * module.getDouble("bw")
        since = log_length(sim)
        module.set("todevice", 1)
        wait_until(lambda: len(writes(sim, since)) >= len(expected), "the transfer did not arrive")
        time.sleep(0.1)
        assert module.getInt("todevice") == 0
        values = {"bw": bw, "-bw": -bw}
        assert writes(sim, since) == [("/dev1/" + path, values.get(v, v)) for path, v in expected]


def distance(gains, best=(2.0, 2000.0)):
    """How much the simulated loop's error noise grows at these gains (relative squares)."""
    return sum(((g - b) / b) ** 2 for g, b in zip(gains, best))


def device_gains(sim):
    return (sim.control(cmd="get", path="/dev1/pids/0/p")["value"],
            sim.control(cmd="get", path="/dev1/pids/0/i")["value"])


def test_tune_moves_the_gains_towards_the_loop_optimum_until_tune_is_cleared():
    # A noise of 1 makes the squared variance, not the squared mean of a trial, the larger part of the cost.
    # Which samples a trial averages depends on how fast the machine runs, so the test waits for the
    # simplex to close in rather than counting a fixed number of trials.
    with advisor("--knob", "pid_best=2,2000,0", "--knob", "pid_noise=1") as (sim, module):
        sim.control(cmd="set", path="/dev1/pids/0/p", value=1.0)
        sim.control(cmd="set", path="/dev1/pids/0/i", value=1000.0)
        assert distance(device_gains(sim)) == 0.5
        since = log_length(sim)
        module.set("tune", 1)
        wait_until(lambda: distance(device_gains(sim)) < 0.05, "the trials never came near the loop's optimum",
                   timeout=300.0)
        assert module.getInt("tune") == 1
        stopped = log_length(sim)
        module.set("tune", 0)
        wait_until(lambda: any(r.get("name") == "unsubscribe"
                               for r in sim.control(cmd="requests", since=stopped)["requests"]),
                   "the interrupted pass did not let go of the error stream")
        log = sim.control(cmd="requests", since=since)["requests"]
        names = [r.get("name") for r in log]
        assert names.count("subscribe") >= 1
        assert ("/dev1/pids/0/stream/rate", 220000.0) in writes(sim, since)
        # Stopped by the caller, the pass leaves the trial it was measuring on the instrument. That trial
        # may be a reflection or an expansion of a simplex that had closed in, so it is only known to be
        # nearer the optimum than the gains the tuning began with.
        assert distance(device_gains(sim)) < 0.5
        assert module.getInt("tune") == 0


def test_tune_on_a_device_without_pid_nodes_withdraws_the_request():
    with advisor("--absent", "/dev1/pids/*/stream/*") as (sim, module):
        module.set("tune", 1)
        wait_until(lambda: module.getInt("tune") == 0, "a failing pass keeps tune set")


INTERRUPTED = """
import time, sys
import vexal.qvPython as q
daq = q.qvDAQServer("127.0.0.1", %d, 6)
daq.setDebugLogpath(%r)
daq.setDebugLevel(0)
m = daq.pidAdvisor()
m.set("auto", 0)
m.set("device", "dev1")
m.execute()
m.set("calculate", 1)
end = time.monotonic() + 30
while m.getDouble("progress") <= 0.05 and time.monotonic() < end:
    time.sleep(0.005)
m.set("dut/gain", 2.0)
while m.getInt("calculate") == 1 and time.monotonic() < end:
    time.sleep(0.01)
print("RESULT", m.getInt("calculate"), m.getDouble("pid/p"), m.getDouble("pid/i"), m.getDouble("bw"))
m.clear()
"""


def test_a_setting_during_advise_interrupts_it_and_withdraws_the_request(tmp_path):
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1") as sim:
        package = os.path.join(os.environ["VEXAL_BUILD_DIR"], "python")
        run = subprocess.run([sys.executable, "-c", INTERRUPTED % (sim.port, str(tmp_path))], capture_output=True,
                             text=True, timeout=120, env=dict(os.environ, PYTHONPATH=package))
        assert run.returncode == 0, run.stderr
        [line] = [text for text in run.stdout.splitlines() if text.startswith("RESULT")]
        assert line.split()[1:] == ["0", "1.0", "100000.0", "0.0"]
        text = "".join(p.read_text() for p in tmp_path.rglob("*.log"))
        assert "PID Advisor: calculation interrupted" in text


CLAMPS = [
    ("pid/rate", 2e9, 1e9), ("demod/order", 9, 8), ("demod/harmonic", 0, 1), ("pid/mode", 0, 1), ("index", 7, 4),
    ("tf/input", -1, 0), ("tuner/averagetime", 4000.0, 3600.0), ("display/freqstart", 0.0, 1e-15),
    # The derivative filter of a PID at 14062500 samples per second; 0 is never clamped.
    ("pid/dlimittimeconstant", 1e-9, 1.4426950408889 / 14062500),
    ("pid/dlimittimeconstant", 1.0, 32767.499997457 / 14062500), ("pid/dlimittimeconstant", 0.0, 0.0),
]


@pytest.mark.parametrize("name,value,stored", CLAMPS)
def test_settings_are_clamped(name, value, stored):
    with advisor() as (sim, module):
        module.set(name, value)
        read = module.getDouble(name) if isinstance(stored, float) else module.getInt(name)
        assert read == pytest.approx(stored, rel=1e-15, abs=0)


@pytest.mark.parametrize("name,value,stored", [
    ("pid/p", 1.0, 920 / 920.35), ("pid/i", 10.0, 10 / 1.02322), ("pid/d", 1e-5, 67815 / 6781527100),
])
def test_pll_gains_take_the_pll_steps(name, value, stored):
    with advisor("--device-type", "dev1=ARVELLI") as (sim, module):
        module.set("pid/type", "PLL")
        module.set(name, value)
        assert module.getDouble(name) == stored
