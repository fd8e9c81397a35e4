"""Every kind of request to a module's thread timed out on the module's own connection, which the data server
stalls, then a second request while the first is outstanding, then the connection going on, then every kind of
request again: each call says what became of it (served; withdrawn, with no effect; or under way, and it may
still complete), what it says is what happens, no later request undoes it, and no call raises another's
time-out as its own. The kinds run side by side, each on a module of its own, so that the test waits out the
request bound (5 s) only a few times."""
import threading
import time

from waiting import wait_until

DEVICE = "dev1"
DEMOD = ["/%s/demods/%d/sample" % (DEVICE, n) for n in range(3)]
# A call that waits for the stalled answer itself would take the connection's reply time-out.
REPLY_TIME_OUT = 15.0


def stalled(request, module="dataAcquisitionModule"):
    return ("Timeout during %s in %s module. Its thread waits for the data server's answer on the module's own "
            "connection, which has stalled." % (request, module))


def fate(text, request):
    """What a call's outcome (None, or the text it raised) says became of its request."""
    if text is None:
        return "served"
    withdrawn = {"save": " Nothing was saved.", "read": "",
                 "get": " The settings made before it are applied once the thread gets to them."}
    if text == stalled(request) + withdrawn.get(request, " It was withdrawn and has no effect."):
        return "withdrawn"
    if text == stalled(request) + " The %s is under way and may still complete." % request:
        return "under way"
    raise AssertionError("%s: %s" % (request, text))


def outcome(call):
    """None when the call returned, else the text it raised; and how long it took."""
    began = time.monotonic()
    try:
        call()
        text = None
    except RuntimeError as failure:
        text = str(failure)
    return text, time.monotonic() - began


def session_ids(sim):
    return {entry["id"] for entry in sim.control(cmd="sessions")["sessions"]}


def requested(sim, session, name, path):
    """How many requests of the kind for the node path the session sent."""
    return sum(1 for entry in sim.requests(session=session, name=name) if entry.get("path") == path)


# Each kind of request: whether the module runs when its connection stalls, the request, and whether the
# request took effect, seen once the thread has gone on (None: it has none to see).
KINDS = {
    "subscribe": (True, lambda m, sim, s, d: m.subscribe(DEMOD[1] + ".x"),
                  lambda m, sim, s, d: requested(sim, s, "subscribe", DEMOD[1]) == 1),
    "unsubscribe": (True, lambda m, sim, s, d: m.unsubscribe(DEMOD[0] + ".x"),
                    lambda m, sim, s, d: requested(sim, s, "unsubscribe", DEMOD[0]) == 1),
    "execute": (False, lambda m, sim, s, d: m.execute(), lambda m, sim, s, d: not m.finished()),
    "finish": (True, lambda m, sim, s, d: m.finish(), lambda m, sim, s, d: m.finished()),
    # The setting is its own call's: it is applied whatever became of the get.
    "get": (True, lambda m, sim, s, d: (m.set("grid/cols", 50), m.getInt("grid/cols")), None),
    "save": (True, lambda m, sim, s, d: m.save("stalled"),
             lambda m, sim, s, d: bool(list(d.glob("stalled_*")))),
    "read": (True, lambda m, sim, s, d: m.read(True), None),
}


def start(module, endless):
    module.set("device", DEVICE)
    module.set("type", 0)
    module.set("grid/cols", 40)
    module.set("grid/rows", 3)
    module.set("duration", 0.04)
    module.set("count", 1)
    module.set("endless", int(endless))
    module.subscribe(DEMOD[0] + ".x")
    module.execute()
    if endless:
        wait_until(lambda: module.progress()[0] > 0.0, "the measurement made no progress")
    else:
        wait_until(module.finished, "the measurement did not finish")
        # An execute starts a measurement that stays.
        module.set("endless", 1)


def every_kind_again(module, directory):
    """Every kind of request once the thread goes on: each returns (the save takes the results held)."""
    module.set("endless", 0)
    # The measurement takes the one demodulator that streams.
    calls = [lambda: module.subscribe(DEMOD[0] + ".x"), lambda: module.unsubscribe(DEMOD[1] + ".x"),
             lambda: module.unsubscribe(DEMOD[2] + ".x"), module.execute, lambda: wait_until(module.finished, "the measurement did not finish"),
             lambda: module.save("again"), lambda: module.read(True), lambda: module.getInt("grid/cols"),
             module.finish]
    for call in calls:
        text, _ = outcome(call)
        assert text is None, text
    wait_until(lambda: list(directory.glob("again_*")), "the save after the stall was not written")


def run_kind(kind, sim, module, own, directory, results):
    running, request, took_effect = KINDS[kind]
    try:
        module.set("save/directory", str(directory))
        start(module, running)
        sim.control(cmd="inject", action="stall", session=own, ms=600000)
        try:
            text, took = outcome(lambda: request(module, sim, own, directory))
            # A second request while the first is outstanding.
            second_text, second_took = outcome(lambda: module.subscribe(DEMOD[2] + ".x"))
        finally:
            sim.control(cmd="inject", action="resume", session=own)
        assert took < REPLY_TIME_OUT and second_took < REPLY_TIME_OUT, (took, second_took)
        first, second = fate(text, kind), fate(second_text, "subscribe")
        # The thread passes the point of every request posted before: a setting to the value it holds runs no
        # reaction, and the get waits until it is applied.
        module.set("grid/rows", 3)
        assert module.getInt("grid/rows") == 3
        if took_effect is not None:
            if first == "withdrawn":
                assert not took_effect(module, sim, own, directory), kind
            else:
                # A save is written by the module's saver after the request.
                wait_until(lambda: took_effect(module, sim, own, directory), "%s %s took no effect" % (first, kind))
        assert (requested(sim, own, "subscribe", DEMOD[2]) == 1) == (second != "withdrawn"), second
        # A request withdrawn stays so: the later requests pass it.
        every_kind_again(module, directory)
        if took_effect is not None and first == "withdrawn" and kind in ("subscribe", "unsubscribe"):
            assert not took_effect(module, sim, own, directory), kind
        results[kind] = (first, second)
    except BaseException as failure:
        results[kind] = failure


def test_every_kind_of_request_timed_out_on_a_stalled_connection_says_what_became_of_it(tmp_path):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", DEVICE) as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        daq.setDouble(DEMOD[0].replace("sample", "rate"), 10000.0)
        results = {}
        modules = []
        threads = []
        for kind in KINDS:
            folder = tmp_path / kind
            folder.mkdir()
            # Made one after the other: the module's own session is the one that comes with it.
            before = session_ids(sim)
            modules.append(daq.dataAcquisitionModule())
            [own] = session_ids(sim) - before
            threads.append(threading.Thread(target=run_kind, args=(kind, sim, modules[-1], own, folder, results)))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for module in modules:
            module.clear()
        for kind in KINDS:
            if isinstance(results.get(kind), BaseException):
                raise results[kind]
        # A request a thread waiting on its stalled connection had taken is under way; once one is, the next
        # is withdrawn.
        for kind, (first, second) in results.items():
            assert first != "under way" or second == "withdrawn", (kind, first, second)
        assert "under way" in {first for first, _ in results.values()}, results
