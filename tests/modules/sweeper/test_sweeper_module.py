"""The sweeper module "sweep" from Python against the simulated data server, whose samples follow the
swept setting by a known function (x = 1e-6 v, y = -5e-7 v), so that every point's mean is known."""
import contextlib
import gc
import math
import time

import numpy as np
import pytest

from waiting import wait_until

X_GAIN = 1e-6
Y_GAIN = -5e-7
DEMOD = "/dev1/demods/0/sample"


@contextlib.contextmanager
def sweeper(*sim_args, devices="dev1"):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", devices, "--knob", "response=linear", *sim_args) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.sweep()
        try:
            yield sim, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


def configure(module, device="dev1", start=1000.0, stop=8000.0, count=8, **more):
    module.set("device", device)
    module.set("start", start)
    module.set("stop", stop)
    module.set("samplecount", count)
    for name, value in more.items():
        module.set(name.replace("__", "/"), value)


def run_to_end(module):
    wait_until(module.finished, "sweep did not finish", timeout=30.0)


def start_subscribed(module, progress=0.0):
    """Subscribes the demodulator, executes and waits until the sweep has come so far."""
    module.subscribe(DEMOD)
    module.execute()
    wait_until(lambda: module.progress() >= progress, "sweep stuck below %s" % progress)


def chunks(result, path=DEMOD):
    return result[path]


def check_means(wave, drive, min_count=1, skipped=()):
    for p, v in enumerate(drive):
        if p in skipped:
            assert math.isnan(wave["x"][p]), p
            continue
        assert wave["x"][p] == pytest.approx(X_GAIN * v, rel=1e-12, abs=1e-18), p
        assert wave["y"][p] == pytest.approx(Y_GAIN * v, rel=1e-12, abs=1e-18), p
        assert wave["count"][p] >= min_count, p


GRID8 = [1000.0 * k for k in range(1, 9)]

DEFAULTS = [
    ("device", ""), ("gridnode", "oscs/0/freq"), ("start", 1000.0), ("stop", 1000000.0), ("loopcount", 1),
    ("endless", 0), ("samplecount", 100), ("settling/time", 0.0), ("settling/tc", 5.0),
    ("settling/inaccuracy", 0.01), ("xmapping", 0), ("phaseunwrap", 0), ("scan", 0), ("order", 0),
    ("bandwidth", 100.0), ("maxbandwidth", 1250000.0), ("bandwidthoverlap", 0), ("omegasuppression", 60.0),
    ("averaging/tc", 5.0), ("averaging/sample", 1), ("averaging/time", 0.001), ("bandwidthcontrol", 2),
    ("sincfilter", 0), ("clearhistory", 0), ("historylength", 100000), ("awgcontrol", 0), ("filtermode", 0),
]


def value_of(module, name, like):
    if isinstance(like, str):
        return module.getString(name)
    return module.getDouble(name) if isinstance(like, float) else module.getInt(name)


def test_a_new_module_reports_the_defaults():
    with sweeper() as (_, module):
        for name, value in DEFAULTS:
            assert value_of(module, name, value) == value, name
        assert math.isnan(module.getDouble("remainingtime"))
        assert module.progress() == 0.0
        assert module.finished()


@pytest.mark.parametrize("name, value, stored", [
    ("samplecount", 1, 2), ("loopcount", 0, 1), ("loopcount", 5000, 1000), ("settling/inaccuracy", 0.5, 0.1),
    ("averaging/sample", 10000000000, 4294967295), ("scan", 7, 3), ("order", 9, 8),
])
def test_settings_are_clamped_to_their_limits(name, value, stored):
    with sweeper() as (_, module):
        module.set(name, value)
        assert value_of(module, name, stored) == stored


def test_remaining_time_is_read_only():
    with sweeper() as (_, module):
        with pytest.raises(Exception, match="Path remainingtime is read-only."):
            module.set("remainingtime", 3.0)


def test_fast_frequency_sweep_of_eight_points():
    with sweeper("--knob", "settle_delay=0.003") as (_, module):
        configure(module, averaging__sample=5)
        module.subscribe(DEMOD)
        module.execute()
        progress = []
        while not module.finished():
            progress.append(float(module.progress()))
            time.sleep(0.01)
        assert progress == sorted(progress)
        assert module.progress() == 1.0
        assert module.getDouble("remainingtime") >= 0.0
        [chunk] = chunks(module.read(True))
        [wave] = chunk
        np.testing.assert_array_equal(wave["grid"], GRID8)
        np.testing.assert_array_equal(wave["frequency"], GRID8)
        check_means(wave, GRID8, min_count=5)
        assert wave["header"]["flags"][0] & 1


def test_fast_sweep_on_two_devices_issues_points_at_the_later_echo():
    with sweeper("--knob", "settle_delay=0.003", devices="dev1,dev2") as (_, module):
        configure(module, device="dev1,dev2", averaging__sample=5)
        module.subscribe(DEMOD)
        module.subscribe("/dev2/demods/1/sample")
        module.execute()
        run_to_end(module)
        result = module.read(True)
        waves = [chunks(result, path)[0][0] for path in (DEMOD, "/dev2/demods/1/sample")]
        for wave in waves:
            check_means(wave, GRID8, min_count=5)
        np.testing.assert_array_equal(waves[0]["settimestamp"], waves[1]["settimestamp"])


def test_synchronous_sweep_of_another_setting():
    with sweeper("--knob", "drive_node=sigouts/0/offset") as (_, module):
        configure(module, start=0.1, stop=0.5, count=5, gridnode="sigouts/0/offset", averaging__sample=4,
                  settling__time=0.05)
        module.subscribe(DEMOD)
        module.execute()
        run_to_end(module)
        [[wave]] = chunks(module.read(True))
        check_means(wave, [0.1, 0.2, 0.3, 0.4, 0.5], min_count=4)


def test_awg_trigger_sweep_skips_the_points_of_an_index_jump():
    with sweeper("--knob", "drive_node=raw/awgs/0/sweeps/0/value", "--knob", "awg_trigger=2") as (sim, module):
        assert sim.control(cmd="knob", name="awg_index_jump", value=[3, 3])["ok"]
        configure(module, start=0.0, stop=9.0, count=10, averaging__sample=5)
        module.set("gridnode", "awgs/0/sweep/awgtrigs/2")
        assert module.getInt("awgcontrol") == 1
        module.subscribe(DEMOD)
        module.execute()
        run_to_end(module)
        [[wave]] = chunks(module.read(True))
        check_means(wave, range(10), min_count=5, skipped={4, 5, 6})


def test_loop_count_three_gives_three_finished_chunks():
    with sweeper() as (_, module):
        configure(module, stop=4000.0, count=4, loopcount=3)
        module.subscribe(DEMOD)
        module.execute()
        run_to_end(module)
        result = chunks(module.read(True))
        assert len(result) == 3
        for [wave] in result:
            assert wave["header"]["flags"][0] & 1
            check_means(wave, GRID8[:4])
        assert len({chunk[0]["header"]["name"] for chunk in result}) == 3


def test_clear_history_while_running_empties_it_once():
    with sweeper() as (_, module):
        configure(module, stop=4000.0, count=4, loopcount=3, averaging__sample=20)
        start_subscribed(module, progress=0.5)
        module.set("clearhistory", 1)
        wait_until(lambda: module.getInt("clearhistory") == 0, "clearhistory stays set")
        run_to_end(module)
        result = chunks(module.read(True))
        # The history starts again after the clearing: the loops of the restarted sweep are all there.
        assert len(result) == 3
        for [wave] in result:
            check_means(wave, GRID8[:4], min_count=20)


def test_read_during_a_run_hands_over_what_is_there_and_the_sweep_goes_on():
    with sweeper() as (_, module):
        configure(module, averaging__sample=40)
        start_subscribed(module, progress=0.25)
        first = module.read(True)
        [[partial]] = chunks(first)
        done = int(np.sum(~np.isnan(partial["x"])))
        assert 0 < done < 8
        assert not module.finished()
        run_to_end(module)
        [[final]] = chunks(module.read(True))
        # The fresh node started from the chunk being filled: every point is in it.
        check_means(final, GRID8, min_count=40)
        np.testing.assert_array_equal(final["x"][:done], partial["x"][:done])


def test_finished_results_are_read_once():
    with sweeper() as (_, module):
        configure(module, stop=2000.0, count=2)
        module.subscribe(DEMOD)
        module.execute()
        run_to_end(module)
        assert DEMOD in module.read(True)
        assert DEMOD not in module.read(True)


def test_subscribing_a_device_outside_the_list_adds_it():
    with sweeper(devices="dev1,dev2") as (sim, module):
        configure(module, stop=2000.0, count=2)
        module.subscribe("/dev2/demods/1/sample")
        assert module.getString("device") == "dev1,dev2"
        wait_until(lambda: any(r["path"] == "/dev2/demods/1/order" for r in sim.requests(name="subscribe")),
                   "the order node was not subscribed")


def test_clear_history_of_a_finished_sweep_leaves_nothing_to_read():
    with sweeper() as (_, module):
        configure(module, stop=2000.0, count=2)
        module.subscribe(DEMOD)
        module.execute()
        run_to_end(module)
        module.set("clearhistory", 1)
        wait_until(lambda: module.getInt("clearhistory") == 0, "clearhistory stays set")
        # The result node stays, without a chunk.
        assert len(module.read(True).get(DEMOD, [])) == 0


def wait_for_saver(module):
    wait_until(lambda: module.getInt("save/save") == 0, "the background saver did not finish")


def finished_sweep(module, **more):
    configure(module, stop=4000.0, count=4, **more)
    module.subscribe(DEMOD)
    module.execute()
    run_to_end(module)


def test_the_save_parameters_belong_to_the_sweeper():
    with sweeper() as (_, module):
        assert module.getString("save/filename") == "sweep"
        assert module.getInt("save/fileformat") == 0
        assert module.getInt("save/save") == 0
        assert module.getInt("save/saveonread") == 0


def test_a_saved_sweep_opens_in_h5py(tmp_path):
    import h5py

    with sweeper() as (_, module):
        finished_sweep(module, averaging__sample=3)
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "hdf5")
        module.save("mysweep")
        wait_for_saver(module)
        assert module.getString("save/filename") == "mysweep"
        [path] = tmp_path.glob("mysweep_000/mysweep_00000.h5")
        with h5py.File(path, "r") as f:
            group = f["000/dev1/demods/0/sample"]
            np.testing.assert_array_equal(group["grid"][()], GRID8[:4])
            np.testing.assert_allclose(group["x"][()], X_GAIN * np.array(GRID8[:4]), rtol=1e-12)
            assert (group["count"][()] >= 3).all()


def test_save_on_read_of_a_running_sweep_writes_what_the_reader_receives(tmp_path):
    with sweeper() as (_, module):
        configure(module, averaging__sample=40)
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "hdf5")
        module.set("save/saveonread", 1)
        start_subscribed(module, progress=0.25)
        [[wave]] = chunks(module.read(True))
        wait_for_saver(module)
        import h5py

        [path] = tmp_path.glob("sweep_000/sweep_00000.h5")
        with h5py.File(path, "r") as f:
            np.testing.assert_array_equal(f["000/dev1/demods/0/sample/x"][()], wave["x"])
        module.finish()


def test_subscribing_without_a_device_list_makes_one():
    with sweeper() as (_, module):
        module.subscribe(DEMOD)
        assert module.getString("device") == "dev1"


OSCILLATOR = "/dev1/oscs/0/freq"
SETTLE_DELAY = 0.02     # simulated seconds from a write to its effect on the samples
GRID5 = [1000.0 * k for k in range(1, 6)]


def oscillator_writes(sim):
    """The writes of the swept oscillator the server took, as (tick, value)."""
    return [tuple(write) for write in sim.control(cmd="history", path=OSCILLATOR)["history"]]


def test_a_sweep_started_anew_while_one_runs_measures_every_point_at_its_own_value():
    # The second execute comes while the first sweep waits for its first point, whose value the samples
    # already show: they show it again once the new sweep has set it, and only those may make the point.
    runs = 20
    with sweeper("--knob", "settle_delay=%g" % SETTLE_DELAY) as (sim, module):
        settle_ticks = SETTLE_DELAY * sim.control(cmd="clock")["clockbase"]
        module.subscribe(DEMOD)
        for run in range(runs):
            configure(module, start=1000.0, stop=5000.0, count=100)
            before = len(oscillator_writes(sim))
            module.execute()
            first = []
            wait_until(lambda: first.extend(w for w in oscillator_writes(sim)[before:] if w[1] == 1000.0) or first,
                       "run %d: the first sweep did not set its first point" % run)
            wait_until(lambda: sim.control(cmd="clock")["ticks"] > first[0][0] + 2 * settle_ticks,
                       "run %d: the clock did not pass the first point's settling" % run)
            module.set("samplecount", 5)
            module.execute()
            run_to_end(module)
            [wave] = chunks(module.read(True))[-1]
            np.testing.assert_array_equal(wave["grid"], GRID5)
            # Every sample of a point was taken at the point's value: its mean frequency is that value.
            np.testing.assert_array_equal(wave["frequency"], GRID5, err_msg="run %d" % run)
            check_means(wave, GRID5)
            # The server's record: the last writes are the points, and each point's first sample came after
            # its own write took effect.
            writes = oscillator_writes(sim)[-5:]
            assert [value for _, value in writes] == GRID5, run
            for p, (tick, _) in enumerate(writes):
                assert wave["settimestamp"][p] > tick + settle_ticks, (run, p)
