"""Every module kind subscribed to each kind of node a device has: it refuses at subscribe what it cannot
acquire, naming it, or it takes the node and measures it, so that no measurement waits for ever on what never
comes. A subscription of several nodes that is refused in part says what it kept, and that part is measured."""
import contextlib
import gc
import re

import pytest

import vexal.qvPython as q
from waiting import wait_until

DEVICE = "/dev1234"
DEMOD = DEVICE + "/demods/0/sample"
SCOPE = DEVICE + "/scopes/0/wave"

# One node of each kind the simulated device has: the streams of samples, waves and vectors, and settings of
# every value type.
NODES = {
    "demodulator sample": DEMOD,
    "impedance sample": DEVICE + "/imps/0/sample",
    "auxiliary input sample": DEVICE + "/auxins/0/sample",
    "DIO sample": DEVICE + "/dios/0/input",
    "PID error stream": DEVICE + "/pids/0/stream/error",
    "scope wave": SCOPE,
    "result vector": DEVICE + "/qas/0/result/data/0/wave",
    "number setting": DEVICE + "/sigouts/0/offset",
    "integer setting": DEVICE + "/sigouts/0/on",
    "complex setting": DEVICE + "/sigouts/0/gain",
    "text setting": DEVICE + "/features/devtype",
    "vector setting": DEVICE + "/qas/0/integration/weights/5/real",
}
SETTINGS = {"number setting", "integer setting", "complex setting", "text setting", "vector setting"}

TAKES_NOTHING = "It takes no subscribed nodes."
STREAMS_ONLY = "It takes only nodes that the data server streams; a setting sends nothing but its changes."
NO_WAVES_TO_AVERAGE = "It averages samples; it takes no waves, vectors or DIO bits."
NO_WAVES_ON_GRIDS = "It puts samples on its grids; it takes no waves or vectors."
DEMODULATORS_ONLY = "It takes demodulator samples and the order, time constant and rate of demodulators only."
SCOPES_ONLY = "It takes the waves of scopes only."
VECTORS_ONLY = "It keeps vectors only: the results of quantum analyzers and settings that hold vectors."


def sweep(module):
    module.set("device", "dev1234")
    module.set("samplecount", 3)


def zoom_fft(module):
    module.set("device", "dev1234")
    module.set("bit", 6)


def recorder(module):
    module.set("trigger/device", "dev1234")
    module.set("trigger/buffersize", 0.3)
    module.set("trigger/0/count", 1)


def acquisition(module):
    module.set("device", "dev1234")
    module.set("type", 0)
    module.set("grid/cols", 40)
    module.set("grid/rows", 2)
    module.set("duration", 0.04)
    module.set("count", 1)


# Per factory: how it is set up for a short measurement, and why it refuses the nodes it refuses (it takes
# those not named and those named with None, but a setting not named is refused as no stream). A kind without
# set-up takes no node at all.
KINDS = {
    "sweep": (sweep, {"DIO sample": NO_WAVES_TO_AVERAGE, "scope wave": NO_WAVES_TO_AVERAGE,
                      "result vector": NO_WAVES_TO_AVERAGE}),
    "zoomFFT": (zoom_fft, {kind: DEMODULATORS_ONLY for kind in NODES if kind != "demodulator sample"}),
    "record": (recorder, {}),
    "dataAcquisitionModule": (acquisition, {
        "demodulator sample": "Unknown or not supported demod signal ''. Ignored.",
        "impedance sample": "Node level subscription is not supported for impedance. Ignored.",
        "auxiliary input sample": "Node level subscription is not supported for auxins. Ignored.",
        "scope wave": NO_WAVES_ON_GRIDS, "result vector": NO_WAVES_ON_GRIDS}),
    "scopeModule": (lambda module: None, {kind: SCOPES_ONLY for kind in NODES
                                          if kind != "scope wave" and kind not in SETTINGS}),
    # It keeps the value and the changes of a setting that holds a vector.
    "quantumAnalyzerModule": (lambda module: None, {kind: None if kind == "vector setting" else VECTORS_ONLY
                                                    for kind in NODES if kind != "result vector"}),
    "impedanceModule": (None, {}),
    "awgModule": (None, {}),
    "deviceSettings": (None, {}),
    "pidAdvisor": (None, {}),
    "precompensationAdvisor": (None, {}),
    "multiDeviceSyncModule": (None, {}),
}


def refusal(kind, node):
    """Why the kind refuses the node, or None when it takes it."""
    setup, refused = KINDS[kind]
    if setup is None:
        return TAKES_NOTHING
    if node in refused:
        return refused[node]
    return STREAMS_ONLY if node in SETTINGS else None


@contextlib.contextmanager
def session(devices="dev1234"):
    from sim_process import SimProcess

    with SimProcess("--devices", devices, "--qa-results", "1", "--settings-nodes", "0") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        daq.setDouble(DEMOD.replace("/sample", "/rate"), 1000.0)
        try:
            yield sim, daq
        finally:
            del daq
            gc.collect()


@contextlib.contextmanager
def made(daq, kind):
    module = getattr(daq, kind)()
    try:
        yield module
    finally:
        module.clear()
        del module
        gc.collect()


def measures(sim, kind, module, path):
    """Runs the module until it has measured the path: finished, or (for the kinds that never finish by
    themselves) holding results of it. The recorder is triggered and scopes shoot meanwhile."""
    module.execute()

    def measured():
        if kind == "record":
            module.trigger()
        sim.control(cmd="scope_shot", path=SCOPE)
        if kind in ("scopeModule", "quantumAnalyzerModule"):
            return path in module.read(True)
        return module.finished()

    wait_until(measured, "the %s module never measured %s" % (kind, path))
    if kind not in ("scopeModule", "quantumAnalyzerModule"):
        assert module.progress()[0] == 1.0


def test_the_table_holds_every_module_class():
    made_by_factories = set()
    for kind in KINDS:
        made_by_factories.update(re.findall(r"-> vexal\.qvPython\.(\w+)", getattr(q.qvDAQServer, kind).__doc__))
    every = {name for name, value in vars(q).items()
             if isinstance(value, type) and issubclass(value, q.ModuleBase) and value is not q.ModuleBase}
    assert made_by_factories == every


@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_refuses_what_it_cannot_take_and_measures_what_it_takes(kind):
    setup = KINDS[kind][0]
    with session() as (sim, daq):
        # A refused subscription leaves nothing behind: one module hears every refusal.
        with made(daq, kind) as module:
            for node, path in NODES.items():
                reason = refusal(kind, node)
                if reason is not None:
                    with pytest.raises(RuntimeError) as raised:
                        module.subscribe(path)
                    assert str(raised.value) == "Subscription to %s rejected by the %s module: %s" % (
                        path, kind, reason), node
        for node, path in NODES.items():
            if refusal(kind, node) is None:
                with made(daq, kind) as module:
                    setup(module)
                    module.subscribe(path)
                    measures(sim, kind, module, path)


def test_a_wildcard_refused_in_part_says_what_it_kept_and_that_is_measured():
    with session() as (sim, daq), made(daq, "dataAcquisitionModule") as module:
        acquisition(module)
        with pytest.raises(RuntimeError) as raised:
            module.subscribe(DEVICE + "/*/0/sample.x")
        assert str(raised.value) == (
            "Subscription to /dev1234/*/0/sample.x rejected by the dataAcquisitionModule module for "
            "/dev1234/auxins/0/sample: Unknown or not supported auxin signal 'x'. Ignored. For "
            "/dev1234/imps/0/sample: Unknown or not supported impedance signal 'x'. Ignored. "
            "Kept: /dev1234/demods/0/sample.x.")
        measures(sim, "dataAcquisitionModule", module, DEMOD)
        assert [key for key in module.read(True) if key.startswith(DEVICE)] == [DEMOD + ".x"]


def test_a_branch_of_settings_and_a_stream_keeps_the_stream_and_measures_it():
    with session() as (sim, daq), made(daq, "sweep") as module:
        sweep(module)
        with pytest.raises(RuntimeError) as raised:
            module.subscribe(DEVICE + "/demods/0/*")
        text = str(raised.value)
        # The settings are named, a few of them and the count of the rest.
        assert re.fullmatch(r"Subscription to /dev1234/demods/0/\* rejected by the sweep module for "
                            r"(/dev1234/demods/0/[a-z]+, ){3}/dev1234/demods/0/[a-z]+ and [0-9]+ more: "
                            + re.escape(STREAMS_ONLY + " Kept: " + DEMOD + "."), text), text
        measures(sim, "sweep", module, DEMOD)
        assert [key for key in module.read(True) if key.startswith(DEVICE)] == [DEMOD]


def test_a_branch_named_without_a_wildcard_is_judged_node_by_node():
    # A branch lists its branches, not its nodes, unless listed at every depth: none was judged, nothing was
    # said, and the module waited for ever with every setting below the branch streamed to it.
    with session() as (sim, daq), made(daq, "dataAcquisitionModule") as module:
        acquisition(module)
        with pytest.raises(RuntimeError) as raised:
            module.subscribe(DEVICE + "/demods")
        text = str(raised.value)
        assert text.startswith("Subscription to /dev1234/demods rejected by the dataAcquisitionModule module for "), text
        assert STREAMS_ONLY in text and "Unknown or not supported demod signal ''. Ignored." in text, text
        assert text.endswith(" Nothing was kept."), text


NO_SUCH_NODE = "It is no node below a device (/devN/...) and no parameter of the module."


@pytest.mark.parametrize("path", ["/zi/about/version", "/dev/demods/0/sample", "sweep/nosuchparameter"])
def test_a_path_that_names_neither_a_device_node_nor_a_parameter_is_refused_by_every_kind(path):
    # Taken as a parameter to report on, it matched none: nothing was subscribed, subscribe said nothing, and
    # the measurement waited for ever.
    with session() as (sim, daq):
        for kind in KINDS:
            with made(daq, kind) as module:
                with pytest.raises(RuntimeError) as raised:
                    module.subscribe(path)
                assert str(raised.value) == "Subscription to %s rejected by the %s module: %s" % (
                    path, kind, NO_SUCH_NODE), kind
                module.unsubscribe(path)


OTHER_DEMOD = "/dev5678/demods/0/sample"
NOTHING_TO_TRANSFORM = ("Nothing to measure: no demodulator sample of the device dev1234 is subscribed to the zoomFFT "
                        "module, which transforms only those.")

# A kind set up (None: as the table above does it), subscribed, then executed: what the execute raises, since
# the module could never end with that. The module stays finished.
CANNOT_MEASURE = {
    "sweep with nothing subscribed": ("sweep", None, [], "Nothing to measure: no node is subscribed to the sweep "
                                      "module, whose points complete only with the samples of one."),
    "zoomFFT with a filter setting only": ("zoomFFT", None, [DEVICE + "/demods/0/timeconstant",
                                                            DEVICE + "/demods/0/rate"], NOTHING_TO_TRANSFORM),
    "zoomFFT with another device's demodulator": ("zoomFFT", lambda module: module.set("bit", 6), [OTHER_DEMOD],
                                                  NOTHING_TO_TRANSFORM),
    "zoomFFT without a device": ("zoomFFT", lambda module: module.set("bit", 6), [DEMOD],
                                 "Device has not been set. The parameter 'device' must be set to a device ID in "
                                 "order for the zoomFFT module to work."),
}


@pytest.mark.parametrize("case", CANNOT_MEASURE)
def test_an_execute_that_could_never_end_is_refused_saying_why(case):
    kind, setup, paths, text = CANNOT_MEASURE[case]
    with session("dev1234,dev5678") as (sim, daq), made(daq, kind) as module:
        (setup or KINDS[kind][0])(module)
        for path in paths:
            module.subscribe(path)
        # Subscribed before the device was set, another device's demodulator is judged at execute.
        if case == "zoomFFT with another device's demodulator":
            module.set("device", "dev1234")
        with pytest.raises(RuntimeError) as raised:
            module.execute()
        assert str(raised.value) == text
        assert module.finished() and module.progress()[0] == 0.0


def test_a_zoom_fft_refuses_at_subscribe_the_demodulators_of_another_device():
    with session("dev1234,dev5678") as (sim, daq), made(daq, "zoomFFT") as module:
        zoom_fft(module)
        for path in (OTHER_DEMOD, "/dev5678/demods/0/timeconstant"):
            with pytest.raises(RuntimeError) as raised:
                module.subscribe(path)
            assert str(raised.value) == ("Subscription to %s rejected by the zoomFFT module: It takes the "
                                         "demodulators of its device dev1234 only." % path)
        # Its own device's demodulator is measured beside what was refused.
        module.subscribe(DEMOD)
        measures(sim, "zoomFFT", module, DEMOD)
