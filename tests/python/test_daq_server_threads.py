"""qvDAQServer from several Python threads: calls on one session take turns instead of corrupting it,
a list set holds the session from its transaction's begin to its end, and a vector upload to a server
that stops reading, a list waiting for its transaction's end, a branch get waiting for its values and every
other call that waits for the server let the other threads run."""
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from daq_support import DEVICE, TickCounter, session_ids, ticks_while_stalled, ticks_while_waiting

D = "/" + DEVICE
SAMPLE = D + "/demods/0/sample"
RATE = D + "/demods/0/rate"
WAVE = D + "/awgs/0/waveform/waves/0"
FREQ = D + "/oscs/1/freq"
ORDER = D + "/demods/2/order"
OTHER_ORDER = D + "/demods/1/order"
OTHER_FREQ = D + "/oscs/0/freq"
READ_DURING_POLL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_during_poll.py")


def test_reads_of_one_session_while_another_thread_polls_it(daq, sim):
    # A getDouble while another thread was inside poll (which releases the interpreter lock) gave
    # segmentation faults, failed reads and dead sessions.
    sim.control(cmd="knob", name="stream_interval_ms", value=5)
    daq.subscribe(SAMPLE)
    failures = []
    polled = []
    stop = threading.Event()

    def poll():
        try:
            while not stop.is_set():
                polled.append(len(daq.poll(0.05, 100, flat=True).get(SAMPLE, {}).get("timestamp", [])))
        except Exception as e:  # noqa: BLE001 - any failure of the polling thread fails the test
            failures.append(repr(e))

    poller = threading.Thread(target=poll)
    poller.start()
    try:
        deadline = time.monotonic() + 2.0
        reads = 0
        while time.monotonic() < deadline:
            assert daq.getDouble(RATE) == 1000.0
            reads += 1
    finally:
        stop.set()
        poller.join()
    assert failures == []
    assert reads > 10
    assert sum(polled) > 0
    daq.unsubscribe(SAMPLE)
    assert daq.getDouble(RATE) == 1000.0


def test_a_thread_that_finds_the_session_polled_waits_without_the_interpreter_lock(sim):
    # A waiting poll takes the interpreter lock now and then for the signal handlers while it holds the
    # session; a reader that waited for the session with the interpreter lock held stopped both threads
    # for good. The scenario runs in a process of its own, so that a hang ends as a failure.
    done = subprocess.run([sys.executable, READ_DURING_POLL, str(sim.port)], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1000.0"]


def test_vector_upload_to_a_server_that_stops_reading_releases_the_interpreter_lock(daq, sim):
    # The server reads nothing for 3 s; the upload fills the socket and waits for room, and meanwhile
    # other threads run.
    vector = np.arange(2_000_000, dtype=np.uint16)
    with TickCounter() as counter:
        sim.control(cmd="inject", action="stall", ms=3000)
        daq.setVector(WAVE, vector)
    assert counter.end - counter.start >= 2.0
    # Hundreds when the lock is released; none while the upload held it.
    assert len(counter.during(0.2)) >= 100
    # Every chunk was acknowledged, after the stall.
    assert sim.control(cmd="wait_requests", name="vectorChunk", count=len(vector) // 512, timeout_ms=100)["matched"]


# What the other thread does on the session while one thread sets lists of two pairs (a transaction).
OTHER_CALLS = {
    "plain set": lambda daq: daq.setInt(OTHER_ORDER, 4),
    "get": lambda daq: daq.getDouble(RATE),
    "poll": lambda daq: daq.poll(0.005, 10, flat=True),
    "set and get": lambda daq: (daq.setInt(OTHER_ORDER, 4), daq.getDouble(RATE)),
    "set list": lambda daq: daq.set([(OTHER_ORDER, 4), (OTHER_FREQ, 2500.0)]),
}
# The writes of one list of either thread, in order.
LIST_WRITES = {(FREQ, ORDER), (OTHER_ORDER, OTHER_FREQ)}
# Each thread goes on until both made this many calls.
ROUNDS = 300
# A call caught inside another thread's transaction waited for the 15 s reply time-out; a call that takes
# its turn waits for at most one list.
SLOW_CALL_S = 5.0


@pytest.mark.parametrize("other", sorted(OTHER_CALLS))
def test_a_set_list_holds_the_session_until_its_transaction_ends(daq, sim, other):
    # A plain write of another thread landed inside the open transaction; the server held its reply until
    # the end mark, which the list could not send before that thread's call returned: both waited 15 s
    # and the write raised "Command timed out." although it was applied.
    calls = {"list": lambda: daq.set([(FREQ, 1500.0), (ORDER, 3)]), other: lambda: OTHER_CALLS[other](daq)}
    done = {name: 0 for name in calls}
    slowest = {name: 0.0 for name in calls}
    failures = []
    start = threading.Barrier(len(calls))

    def repeat(name):
        start.wait()
        while min(done.values()) < ROUNDS and not failures:
            began = time.monotonic()
            try:
                calls[name]()
            except Exception as e:  # noqa: BLE001 - any failure of either thread fails the test
                failures.append("%s: %r" % (name, e))
            took = time.monotonic() - began
            slowest[name] = max(slowest[name], took)
            if took > SLOW_CALL_S:
                failures.append("%s took %.1f s" % (name, took))
            done[name] += 1

    threads = [threading.Thread(target=repeat, args=(name,)) for name in calls]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads)
    assert failures == [], slowest
    assert daq.getDouble(FREQ) == 1500.0
    assert daq.getInt(ORDER) == 3
    # Every list went out as begin mark, its two writes and end mark, with nothing of the other thread
    # between them.
    transactions = []
    requests = None
    for r in sim.sent():
        if r.get("mark") == "begin":
            assert requests is None, "a transaction began inside another"
            requests = []
        elif r.get("mark") == "end":
            transactions.append(tuple(requests))
            requests = None
        elif requests is not None:
            requests.append(r.get("path", "").lower())
    assert set(transactions) <= LIST_WRITES
    assert len(transactions) == done["list"] + (done[other] if other == "set list" else 0)


# Ticks a thread counts, once the held request has reached the server, before it lets the answer go.
HELD_TICKS = 20


def ticks_while_the_answer_is_held(daq, sim, call, request, fault):
    """Runs `call` while the server holds back its answer to the request `request` (the count and filter
    of a wait for the request log) with the delay `fault`. Another thread that touches no session waits until the request has reached the server,
    counts HELD_TICKS sleeps, notes whether the call still waits, and lets the answer go: with the call
    holding the interpreter lock it could count them only once the delay had run out."""
    sim.control(cmd="fault", on="request", action="delay", ms=10000, **fault)
    since = sim.control(cmd="requests")["next"]
    returned = threading.Event()
    seen = {}

    def tick():
        seen["held"] = sim.control(cmd="wait_requests", since=since, timeout_ms=20000, **request)["matched"]
        for _ in range(HELD_TICKS):
            time.sleep(0.01)
        seen["waiting"] = not returned.is_set()
        sim.control(cmd="inject", action="release")

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        result = call()
    finally:
        returned.set()
        ticker.join()
    return seen, result


def test_a_set_list_waits_for_its_end_without_the_interpreter_lock(daq, sim):
    # The begin mark has no answer; the rule's second use holds the end mark's.
    seen, _ = ticks_while_the_answer_is_held(daq, sim, lambda: daq.set([(FREQ, 1750.0), (ORDER, 4)]),
                                             {"name": "transaction", "count": 2}, {"type": 50, "count": 2})
    assert seen == {"held": True, "waiting": True}
    assert daq.getDouble(FREQ) == 1750.0 and daq.getInt(ORDER) == 4


def test_a_branch_get_waits_without_the_interpreter_lock(daq, sim):
    seen, values = ticks_while_the_answer_is_held(daq, sim, lambda: daq.get(D + "/oscs", True),
                                                  {"name": "getNodes", "count": 1}, {"type": 37})
    assert seen == {"held": True, "waiting": True}
    assert sorted(values) == [D + "/oscs/0/freq", D + "/oscs/1/freq"]


GAIN = D + "/sigouts/0/gain"
NAME = D + "/raw/awgs/0/sweeps/0/node"
DEVTYPE = D + "/features/devtype"
# Every session call that waits for the data server's answer (poll, pollEvent, get, getList, set lists and
# vector uploads have tests of their own; asynchronous writes do not wait), each made as it succeeds.
WAITING_CALLS = {
    "getDouble": lambda daq: daq.getDouble(RATE),
    "getInt": lambda daq: daq.getInt(ORDER),
    "getComplex": lambda daq: daq.getComplex(GAIN),
    "getString": lambda daq: daq.getString(DEVTYPE),
    "getStringUnicode": lambda daq: daq.getStringUnicode(DEVTYPE),
    "getByte": lambda daq: daq.getByte(DEVTYPE),
    "getSample": lambda daq: daq.getSample(SAMPLE),
    "getDIO": lambda daq: daq.getDIO(D + "/dios/0/input"),
    "getAuxInSample": lambda daq: daq.getAuxInSample(D + "/auxins/0/sample"),
    "getAsEvent": lambda daq: daq.getAsEvent(RATE),
    "setDouble": lambda daq: daq.setDouble(FREQ, 1200.0),
    "setInt": lambda daq: daq.setInt(ORDER, 3),
    "setComplex": lambda daq: daq.setComplex(GAIN, 1 + 1j),
    "setString": lambda daq: daq.setString(NAME, "x"),
    "setByte": lambda daq: daq.setByte(NAME, "x"),
    "set": lambda daq: daq.set(FREQ, 1200.0),
    "set of one pair": lambda daq: daq.set([(FREQ, 1200.0)]),
    "syncSetDouble": lambda daq: daq.syncSetDouble(FREQ, 1200.0),
    "syncSetInt": lambda daq: daq.syncSetInt(ORDER, 3),
    "syncSetString": lambda daq: daq.syncSetString(NAME, "x"),
    "subscribe": lambda daq: daq.subscribe(SAMPLE),
    "subscribe a list": lambda daq: daq.subscribe([SAMPLE, D + "/demods/1/sample"]),
    "unsubscribe": lambda daq: daq.unsubscribe(SAMPLE),
    "listNodes": lambda daq: daq.listNodes(D + "/demods/0"),
    "listNodesJSON": lambda daq: daq.listNodesJSON(RATE),
    "help": lambda daq: daq.help(RATE),
    "sync": lambda daq: daq.sync(),
    "flush": lambda daq: daq.flush(),
    "echoDevice": lambda daq: daq.echoDevice(DEVICE),
    "update": lambda daq: daq.update(),
    "connectDevice": lambda daq: daq.connectDevice(DEVICE, "1GbE"),
    "disconnectDevice": lambda daq: daq.disconnectDevice(DEVICE),
}


def module_factories():
    import vexal.qvPython as q

    return sorted(name for name in dir(q.qvDAQServer)
                  if "This will start a thread" in (getattr(q.qvDAQServer, name).__doc__ or ""))


@pytest.mark.parametrize("call", sorted(WAITING_CALLS) + module_factories())
def test_every_call_that_waits_for_the_server_lets_other_threads_run(daq, sim, call):
    # Each held the interpreter lock until the server answered: every Python thread stood still for as long
    # as the server took, up to the call's time-out.
    run = WAITING_CALLS.get(call, lambda daq: getattr(daq, call)())
    [session] = session_ids(sim)
    sim.control(cmd="inject", action="stall", session=session)
    assert ticks_while_stalled(sim, session, lambda: run(daq))


def test_connecting_lets_other_threads_run(sim):
    import vexal.qvPython as q

    # The banner, the first thing the server sends, comes late; the connect waits for it.
    sim.control(cmd="knob", name="banner_delay_ms", value=3000)
    sessions = []
    assert ticks_while_waiting(lambda: sessions.append(q.qvDAQServer("127.0.0.1", sim.port, 6)), lambda: None)
    assert sessions[0].getDouble(RATE) == 1000.0


def test_a_discovery_search_lets_other_threads_run():
    import vexal.qvPython as q

    # Each search listened through its whole window with the interpreter lock held: every Python thread
    # stood still for seconds.
    discovery = q.qvDiscovery()
    for search in (discovery.findAll, lambda: discovery.find("dev9999")):
        assert ticks_while_waiting(search, lambda: None)
