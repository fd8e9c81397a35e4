"""The scope module "scopeModule" from Python against the simulated data server, which sends scope
shots and quantum-analyzer scope records on request."""
import contextlib
import csv
import gc
import subprocess

import numpy as np
import pytest

from waiting import wait_until

WAVE = "/dev1/scopes/0/wave"


@contextlib.contextmanager
def scope_module(level=6, *server_arguments):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1", *server_arguments) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, level)
        module = daq.scopeModule()
        try:
            yield sim, module
        finally:
            module.clear()
            del module, daq
            gc.collect()


def subscribe(sim, module):
    """Subscribes the module to the scope wave and waits until the server holds the subscription: a shot
    sent before would reach no one."""
    module.subscribe(WAVE)

    def held():
        requests = sim.control(cmd="requests", kind="request")["requests"]
        return any(entry.get("path") == WAVE and "ubscribe" in entry.get("name", "")
                   and "nsubscribe" not in entry.get("name", "") for entry in requests)

    wait_until(held, "the server holds the module's subscription")


def records(module):
    """The records of one read; each comes in a chunk of its own."""
    chunks = module.read(True).get(WAVE, [])
    assert all(len(chunk) == 1 for chunk in chunks), [len(chunk) for chunk in chunks]
    return [chunk[0] for chunk in chunks]


def ramp(count, channel=0, channels=1):
    """The simulated server's 16-bit samples of one channel of a shot."""
    i = np.arange(count * channels, dtype=np.int64)
    return (((i * 13 + channel * 1000) % 65536) - 32768)[channel::channels]


def test_defaults_and_the_range_rule():
    with scope_module() as (sim, module):
        defaults = {"historylength": 100, "clearhistory": 0, "records": 0, "error": 0, "mode": 1,
                    "lastreplace": 0, "averager/weight": 10, "averager/restart": 0,
                    "averager/resamplingmode": 0, "fft/window": 0, "fft/power": 0, "fft/spectraldensity": 0}
        for name, value in defaults.items():
            assert module.getInt(name) == value, name
        assert module.getDouble("externalscaling") == 1.0
        module.set("mode", 3)
        module.set("mode", 4)
        assert module.getInt("mode") == 3
        module.set("fft/window", "hann")
        assert module.getInt("fft/window") == 1


def test_a_shot_passes_through_unchanged():
    with scope_module() as (sim, module):
        module.set("mode", 0)
        subscribe(sim, module)
        module.execute()
        sim.control(cmd="scope_shot", path=WAVE, length=512, dwords=64, sequence=3)
        wait_until(lambda: module.getInt("records") == 1)
        [record] = records(module)
        assert record["totalsamples"] == 512 and record["sequencenumber"] == 3
        np.testing.assert_array_equal(np.ravel(record["wave"])[:512], ramp(512))
        assert records(module) == []


# Four frames of 128 samples, one message each, frames lost at the shot's start, middle or end (also by a
# shot counter that changes mid-shot, between messages or inside one, or by headers that declare another
# data size than the frames hold).
# As a poll of the session gives it, the other frames' samples stay and the lost ones read as zeros,
# flagged in the record; the next shot is whole.
@pytest.mark.parametrize("fault, lost", [
    ({"missing": [0]}, [0]),
    ({"missing": [1]}, [1]),
    ({"missing": [3]}, [3]),
    ({"sequence_change_at": 3}, [3]),
    ({"sequence_change_at": 2, "frames_per_message": 4}, [2, 3]),
    ({"sequence_change_at": 3, "frames_per_message": 2}, [3]),
    ({"declared_dwords": 32}, [0, 1, 2, 3]),
], ids=["first frame", "middle frame", "last frame", "counter changed", "counter changed in one message",
        "counter changed in the second message", "header disagreeing"])
def test_a_shot_missing_frames_keeps_its_good_samples_with_the_gap_flagged(fault, lost):
    with scope_module() as (sim, module):
        module.set("mode", 0)
        subscribe(sim, module)
        module.execute()
        sim.control(cmd="scope_shot", path=WAVE, length=512, dwords=64, sequence=3,
                    **{"frames_per_message": 1, **fault})
        sim.control(cmd="scope_shot", path=WAVE, length=512, dwords=64, sequence=5)
        shots = 3 if "sequence_change_at" in fault else 2
        wait_until(lambda: module.getInt("records") >= shots)
        cut, *rest = records(module)
        expected = ramp(512)
        for frame in lost:
            expected[frame * 128:(frame + 1) * 128] = 0
        assert cut["sequencenumber"] == 3
        np.testing.assert_array_equal(np.ravel(cut["wave"])[:512], expected)
        assert cut["flags"] & 1
        # The frames after a changed counter are a shot of their own, its front lost.
        assert [r["sequencenumber"] for r in rest] == ([4, 5] if "sequence_change_at" in fault else [5])
        if "sequence_change_at" in fault:
            front = fault["sequence_change_at"] * 128
            np.testing.assert_array_equal(np.ravel(rest[0]["wave"])[:512], np.r_[np.zeros(front), ramp(512)[front:]])
            assert rest[0]["flags"] & 1
        np.testing.assert_array_equal(np.ravel(rest[-1]["wave"])[:512], ramp(512))
        assert rest[-1]["flags"] & 1 == 0


def test_two_channels_are_averaged_over_records():
    with scope_module() as (sim, module):
        module.set("averager/weight", 3)
        subscribe(sim, module)
        module.execute()
        for sequence in (1, 2):
            sim.control(cmd="scope_shot", path=WAVE, encoding=6, channels=3, length=32, dwords=16,
                        total_segments=1, sequence=sequence, gain0=1.0, gain1=2.0)
            wait_until(lambda: module.getInt("records") == sequence)
        last = records(module)[-1]
        wave = np.asarray(last["wave"], dtype=np.float64).reshape(2, 32)
        # Equal shots average to themselves.
        np.testing.assert_allclose(wave[0], ramp(32, 0, 2) / 32768.0, rtol=1e-6)
        np.testing.assert_allclose(wave[1], ramp(32, 1, 2) * 2.0 / 32768.0, rtol=1e-6)
        assert list(last["channelmath"][:2]) == [1, 1]


def test_quantum_analyzer_spectrum_of_a_constant_signal():
    with scope_module() as (sim, module):
        module.set("mode", 3)
        subscribe(sim, module)
        module.execute()
        sim.control(cmd="scope_vector", path=WAVE, pairs=[[1000, 0]] * 8, segments=1, scaling=0.001)
        wait_until(lambda: module.getInt("records") == 1)
        [record] = records(module)
        spectrum = np.ravel(record["wave"])[:8]
        expected = np.zeros(8)
        expected[4] = 1.0  # 0 Hz sits in the middle of the two-sided spectrum
        np.testing.assert_allclose(spectrum, expected, atol=1e-6)
        assert list(record["channelenable"]) == [0, 0, 1, 0]


def shots(sim, module, count):
    """`count` pass-through shots of 256 samples, sequence numbers 1 to `count`, all completed."""
    module.set("mode", 0)
    subscribe(sim, module)
    module.execute()
    for sequence in range(1, count + 1):
        sim.control(cmd="scope_shot", path=WAVE, length=256, dwords=64, sequence=sequence)
    wait_until(lambda: module.getInt("records") == count)


def test_every_record_completed_between_two_reads_is_read_once():
    with scope_module() as (sim, module):
        shots(sim, module, 3)
        got = records(module)
        assert [r["sequencenumber"] for r in got] == [1, 2, 3]
        for record in got:
            np.testing.assert_array_equal(np.ravel(record["wave"])[:256], ramp(256))
        assert records(module) == []


def saved_records(folder, fileformat):
    """The records of a saved file as an independent reader of its format sees them: their sequence
    numbers, or None for each where the reader shows no field values by name (matdump)."""
    if fileformat == "hdf5":
        import h5py

        [path] = folder.glob("shots_00000.h5")
        with h5py.File(path, "r") as f:
            return [int(f[group + "/dev1/scopes/0/wave/sequencenumber"][0]) for group in sorted(f)]
    if fileformat == "csv":
        with open(folder / "dev1_scopes_0_wave_00000.csv", newline="") as f:
            rows = list(csv.DictReader(f, delimiter=";"))
        # Every record is a chunk of its own, with a row of its own in the chunk header file.
        with open(folder / "dev1_scopes_0_wave_header_00000.csv", newline="") as f:
            assert [row["chunk_number"] for row in csv.DictReader(f, delimiter=";")] == ["0", "1", "2"]
        return [int(row["sequencenumber"]) for row in rows]
    [path] = folder.glob("shots_00000.mat")
    dump = subprocess.run(["matdump", "-d", str(path)], capture_output=True, text=True, check=True).stdout
    # Each record is a structure of the wave's cell array, with its own chunk header.
    return [None] * dump.count("Name: header")


@pytest.mark.parametrize("fileformat", ["hdf5", "csv", "mat"])
def test_a_save_writes_every_record_the_module_holds(tmp_path, fileformat):
    with scope_module() as (sim, module):
        shots(sim, module, 3)
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", fileformat)
        module.save("shots")
        wait_until(lambda: module.getInt("save/save") == 0)
        assert saved_records(tmp_path / "shots_000", fileformat) in ([1, 2, 3], [None] * 3)
        # Saving takes nothing away from the next read.
        assert [r["sequencenumber"] for r in records(module)] == [1, 2, 3]


def csv_samples(folder):
    """The samples of the one record of a CSV save: the "wave" column and the unnamed ones after it."""
    with open(folder / "dev1_scopes_0_wave_00000.csv", newline="") as f:
        names, row = list(csv.reader(f, delimiter=";"))
    return np.array([value for value in row[names.index("wave"):] if value != ""], dtype=np.float64)


def mat_samples(folder, count):
    """The samples of the one record of a MAT save as matdump prints them (six significant digits). It
    prints a numeric field's values one per line without the field's name: the record's chunk header
    comes first with 24 numbers, then the "wave" field."""
    [path] = folder.glob("shots_00000.mat")
    dump = subprocess.run(["matdump", "-d", str(path)], capture_output=True, text=True, check=True).stdout
    numbers = []
    for line in dump.splitlines():
        try:
            numbers.append(float(line))
        except ValueError:
            pass
    return np.array(numbers[24:24 + count])


@pytest.mark.parametrize("encoding,dtype", [(2, np.float32), (3, np.float64)], ids=["16-bit", "32-bit"])
def test_hdf5_holds_the_samples_that_csv_and_mat_hold(tmp_path, encoding, dtype):
    with scope_module() as (sim, module):
        module.set("mode", 0)
        subscribe(sim, module)
        module.execute()
        sim.control(cmd="scope_shot", path=WAVE, encoding=encoding)
        wait_until(lambda: module.getInt("records") == 1)
        for fileformat in ("hdf5", "csv", "mat"):
            module.set("save/directory", str(tmp_path / fileformat))
            module.set("save/fileformat", fileformat)
            module.save("shots")
            wait_until(lambda: module.getInt("save/save") == 0)
        [record] = records(module)
        expected = np.ravel(record["wave"])
        assert expected.size == 4096

        import h5py

        [path] = (tmp_path / "hdf5" / "shots_000").glob("shots_00000.h5")
        with h5py.File(path, "r") as f:
            [group] = list(f)
            wave = f[group + "/dev1/scopes/0/wave/wave"]
            # Single precision holds 16-bit samples exactly; 32-bit ones need double precision.
            assert wave.dtype == dtype
            samples = wave[()]
        np.testing.assert_array_equal(samples, expected)
        np.testing.assert_array_equal(samples, csv_samples(tmp_path / "csv" / "shots_000"))
        np.testing.assert_allclose(samples, mat_samples(tmp_path / "mat" / "shots_000", expected.size), rtol=1e-5)


def send_segments(sim, segments, length, segment=None):
    """One shot of `segments` segments (a shot that carries no segment count for 0), one message each; or
    only its segment `segment`. 16-bit samples in the frames that carry a segment count."""
    for number in range(max(segments, 1)) if segment is None else [segment]:
        sim.control(cmd="scope_shot", path=WAVE, encoding=6, length=length, dwords=16, segment=number,
                    total_segments=segments)


@pytest.mark.parametrize("segments", [0, 1, 3])
@pytest.mark.parametrize("mode", [1, 3], ids=["average", "fft"])
def test_averaging_and_fft_take_shots_of_every_segment_count(mode, segments):
    with scope_module() as (sim, module):
        module.set("mode", mode)
        subscribe(sim, module)
        module.execute()
        send_segments(sim, segments, 64)
        wait_until(lambda: module.getInt("records") == 1)
        [record] = records(module)
        rows = max(segments, 1)
        per_segment = 64 if mode == 1 else 32
        wave = np.ravel(record["wave"])
        assert record["totalsamples"] == rows * per_segment and wave.size == rows * per_segment
        # Not marked inconsistent (bit 0): every segment was taken.
        assert record["flags"] == 8
        assert np.all(np.isfinite(wave))
        if mode == 1:
            # The first record of an average is its shots' samples, scaled.
            for row in range(rows):
                np.testing.assert_allclose(wave[row * 64:(row + 1) * 64], ramp(64) / 32768.0, rtol=1e-6)
        else:
            assert np.any(wave != 0)


def test_a_shot_sent_before_the_instrument_clock_moved_is_recorded_whole():
    # The server's clock stays at 0: the shot's time stamps are as small as its length allows.
    with scope_module(6, "--knob", "stream_interval_ms=0") as (sim, module):
        subscribe(sim, module)
        module.execute()
        send_segments(sim, 3, 64)
        wait_until(lambda: module.getInt("records") == 1)
        [record] = records(module)
        assert record["flags"] == 8
        wave = np.ravel(record["wave"])
        for row in range(3):
            np.testing.assert_allclose(wave[row * 64:(row + 1) * 64], ramp(64) / 32768.0, rtol=1e-6)


NO_COUNT = ("Scope segment number higher than configured segments - skipping until next record. "
            "The shot carries no segment count and is taken as one segment.")
HINT = " Using API level larger than 4 may resolve this issue."


@pytest.mark.parametrize("level,segment,segments,text", [
    (6, 1, 0, NO_COUNT),
    (4, 1, 0, NO_COUNT + HINT),
    (6, 2, 2, "Scope segment number higher than configured segments - skipping until next record."),
], ids=["no count", "no count at level 4", "beyond the count"])
def test_a_segment_that_cannot_be_used_raises_at_the_next_call(level, segment, segments, text):
    with scope_module(level) as (sim, module):
        module.set("mode", 1)
        subscribe(sim, module)
        module.execute()
        send_segments(sim, segments, 64, segment)
        failures = []

        def raised():
            try:
                module.getInt("records")
            except Exception as failure:
                failures.append(str(failure))
                return True
            return False

        wait_until(raised, "the dropped segment was not raised")
        assert failures == [text]
        # Raised once; the module goes on with the next shot.
        send_segments(sim, 0, 64)
        wait_until(lambda: module.getInt("records") == 1)


# Shots that fill part of one frame, one frame, and more: frames of 512 samples (256 data words of 16-bit
# samples), so that with both channels one frame holds 256 samples of each.
SHOT_LENGTHS = [1, 255, 256, 511, 512, 513, 1000]
FRAME_WORDS = 256


def sent_shot(length, mask):
    """The samples per enabled channel of a shot as the server sends it: the ramp over the whole frames it
    takes, of which the shot is the last `length` samples of each channel (its trigger lies `length` samples
    before its end)."""
    channels = 2 if mask == 3 else 1
    frames = -(-length * channels // (2 * FRAME_WORDS))
    delivered = frames * 2 * FRAME_WORDS // channels
    return [ramp(delivered, c, channels)[delivered - length:] for c in range(channels)]


def shot_from(source, daq, module, sequence):
    """The shot of this sequence number: polled, or the record the scope module made of it."""
    found = []

    def arrived():
        if source == "polled":
            found.extend(s for s in daq.poll(0.05, 10, flat=True).get(WAVE, []) if s["sequencenumber"] == sequence)
        else:
            found.extend(chunk[0] for chunk in module.read(True).get(WAVE, [])
                         if chunk and chunk[0]["sequencenumber"] == sequence)
        return found

    wait_until(arrived, "the shot of sequence number %d" % sequence)
    return found[-1]


@contextlib.contextmanager
def shots_taken_by(source):
    """A server and what takes its scope shots: the session's poll, or a scope module in a mode."""
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = None
        if source == "polled":
            daq.subscribe(WAVE)
            assert sim.wait_streamed(WAVE)
        else:
            module = daq.scopeModule()
            module.set("mode", 0 if source == "pass-through" else 1)
            subscribe(sim, module)
            module.execute()
        try:
            yield sim, daq, module
        finally:
            if module is not None:
                module.clear()
                del module
            del daq
            gc.collect()


@pytest.mark.parametrize("mask", [1, 2, 3])
@pytest.mark.parametrize("source", ["polled", "pass-through", "moving average"])
def test_a_shot_holds_exactly_its_length_of_samples_per_channel_whatever_its_frames(source, mask):
    with shots_taken_by(source) as (sim, daq, module):
        for sequence, length in enumerate(SHOT_LENGTHS, start=1):
            sim.control(cmd="scope_shot", path=WAVE, channels=mask, length=length, dwords=FRAME_WORDS,
                        sequence=sequence)
            shot = shot_from(source, daq, module, sequence)
            assert shot["totalsamples"] == length
            expected = sent_shot(length, mask)
            wave = np.asarray(shot["wave"], dtype=np.float64)
            # A polled shot holds a column per channel, a module's record a row.
            rows = wave.T if source == "polled" else wave
            assert rows.shape == (len(expected), length), (length, wave.shape)
            if source == "moving average":
                # A shot of another length restarts the average: the record is the shot, scaled.
                expected = [row / 32768.0 for row in expected]
            np.testing.assert_allclose(rows, expected, rtol=1e-6, err_msg="length %d" % length)


@pytest.mark.parametrize("source", ["polled", "pass-through"])
def test_short_shots_in_a_row_that_the_server_numbers_hold_their_lengths(source):
    """Shots one after the other, numbered as an instrument numbers them: each short shot is its own
    length, not the whole frames a repeated shot counter would make of it."""
    with shots_taken_by(source) as (sim, daq, module):
        for length in (256, 100, 256, 1):
            sequence = sim.control(cmd="scope_shot", path=WAVE, length=length, dwords=FRAME_WORDS)["sequence"]
            shot = shot_from(source, daq, module, sequence)
            assert shot["totalsamples"] == length
            np.testing.assert_array_equal(np.asarray(shot["wave"]).ravel(), sent_shot(length, 1)[0])
