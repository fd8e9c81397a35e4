"""Ending a module whose thread is stuck on its own stalled connection: deleting the module object or the
session, and disconnecting, wait for that thread without the interpreter lock (other Python threads run
meanwhile), a clear holds the session only while it takes the module out, so that other threads' calls on
the session go on while it waits, and a module call that waits while the session is deleted returns within its
bound."""
import ctypes
import gc
import os
import sys
import threading
import time

import pytest

from daq_support import DEVICE, session_ids, ticks_while_stalled
from waiting import wait_until

D = "/" + DEVICE
RATE = D + "/demods/0/rate"
# The number of the futex system call, in which a thread waits for a lock or for another thread to end.
FUTEX = {"x86_64": 202, "aarch64": 98}.get(os.uname().machine)


def stalled_sweeper(daq, sim):
    """A running sweeper whose own connection the server has stopped serving, with that session's id."""
    before = session_ids(sim)
    sweeper = daq.sweep()
    [session] = session_ids(sim) - before
    sweeper.set("device", DEVICE)
    sweeper.set("gridnode", "oscs/0/freq")
    sweeper.set("start", 1000.0)
    sweeper.set("stop", 2000.0)
    sweeper.set("samplecount", 1000)
    sweeper.subscribe(D + "/demods/0/sample")
    sweeper.execute()
    sim.control(cmd="inject", action="stall", session=session)
    assert not sweeper.finished()
    return sweeper, session


def delete_module(objects):
    del objects["sweeper"]
    gc.collect()


def delete_session(objects):
    del objects["daq"]
    gc.collect()


def disconnect(objects):
    objects["daq"].disconnect()


ENDS = {"module object deleted": delete_module, "session deleted": delete_session, "disconnect": disconnect}


@pytest.mark.parametrize("end", sorted(ENDS))
def test_ending_a_stuck_module_lets_other_python_threads_run(sim, end):
    import vexal.qvPython as q

    # A session of the test's own: its deletion is the last reference's.
    objects = {"daq": q.qvDAQServer("127.0.0.1", sim.port, 6)}
    objects["sweeper"], session = stalled_sweeper(objects["daq"], sim)
    assert ticks_while_stalled(sim, session, lambda: ENDS[end](objects))
    # The module has ended with its connection.
    assert session not in session_ids(sim) or sim.control(cmd="wait_requests", kind="disconnect", session=session,
                                                          count=1)["matched"]


def futex_wait(native_id):
    """The address of the futex the thread waits on, None when it is in no futex call."""
    with open("/proc/self/task/%d/syscall" % native_id) as call:
        fields = call.read().split()
    return fields[1] if fields[0] == str(FUTEX) else None


def on_interpreter_lock(address, interpreter_lock):
    """Whether a futex address is one of the interpreter lock's: its condition variable's waiters alternate
    between two futex words side by side (the C library's two groups of waiters)."""
    return abs(int(address, 16) - int(interpreter_lock, 16)) <= 4


def interpreter_lock_futex():
    """The address of the futex on which a thread waits for the interpreter lock: a helper thread is made to
    want the lock while this one keeps it, and its futex call is read without letting go of the lock (the C
    library called through ctypes.PyDLL keeps it, where Python's own reads of a file give it up)."""
    libc = ctypes.PyDLL(None)
    libc.open.argtypes = [ctypes.c_char_p, ctypes.c_int]
    libc.read.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
    libc.read.restype = ctypes.c_ssize_t
    started = threading.Event()
    helper = {}

    def want_the_lock():
        helper["id"] = threading.get_native_id()
        started.set()
        # Gives the lock up, and wants it back when the sleep ends.
        time.sleep(0.01)

    interval = sys.getswitchinterval()
    # Long enough that this thread is not asked to give the lock up while it looks.
    sys.setswitchinterval(60.0)
    thread = threading.Thread(target=want_the_lock)
    try:
        thread.start()
        started.wait()
        path = b"/proc/self/task/%d/syscall" % helper["id"]
        text = ctypes.create_string_buffer(256)
        deadline = time.monotonic() + 30
        fields = []
        seen = []
        # The same futex over many looks: the lock's condition, not a mutex taken on the way to it.
        while len(seen) < 50 or seen[-1] is None or len(set(seen[-50:])) != 1:
            assert time.monotonic() < deadline, "the helper thread never waited for the interpreter lock: %s" % fields
            descriptor = libc.open(path, os.O_RDONLY)
            length = libc.read(descriptor, text, 255)
            libc.close(descriptor)
            fields = text.raw[:max(length, 0)].decode().split()
            seen.append(fields[1] if fields and fields[0] == str(FUTEX) else None)
        return seen[-1]
    finally:
        sys.setswitchinterval(interval)
        thread.join()


@pytest.mark.skipif(FUTEX is None, reason="the wait of a thread is told from the futex call's number")
def test_a_clear_that_waits_for_a_stuck_module_leaves_the_session_to_other_threads(daq, sim):
    interpreter_lock = interpreter_lock_futex()
    # Another wait for the interpreter lock is told as one.
    assert on_interpreter_lock(interpreter_lock_futex(), interpreter_lock)
    sweeper, session = stalled_sweeper(daq, sim)
    clearing = {}

    def clear():
        clearing["thread"] = threading.get_native_id()
        sweeper.clear()
        clearing["done"] = True

    clearer = threading.Thread(target=clear)
    clearer.start()
    try:
        # The clear waits on a lock, and not on the interpreter lock's: for the module's thread, which the
        # stalled connection holds (its end, once resumed, ends the clear).
        deadline = time.monotonic() + 30
        steady = 0
        waits_on = None
        while steady < 100:
            assert time.monotonic() < deadline, ("the clear did not wait for the module's thread", waits_on,
                                                 interpreter_lock)
            waits_on = futex_wait(clearing["thread"]) if "thread" in clearing else None
            steady = steady + 1 if waits_on is not None and not on_interpreter_lock(waits_on, interpreter_lock) else 0
            time.sleep(0.001)
        # The clear waits for the module's thread; the session answers other calls meanwhile.
        for _ in range(5):
            assert daq.getDouble(RATE) == 1000.0
        assert "done" not in clearing
    finally:
        sim.control(cmd="inject", action="resume", session=session)
        clearer.join()
    assert clearing["done"]
    with pytest.raises(RuntimeError, match="Illegal handle"):
        sweeper.finished()


def connections_to(port):
    """How many sockets of this process are connected to the port."""
    sockets = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + fd)
        except OSError:
            continue  # closed meanwhile
        if target.startswith("socket:["):
            sockets.add(target[len("socket:["):-1])
    with open("/proc/self/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return sum(1 for row in rows if row[9] in sockets and int(row[2].split(":")[1], 16) == port)


def test_a_module_call_returns_within_its_bound_while_another_thread_deletes_the_session(sim):
    # The waiting call held the last share of the session once its object was gone, and carried the session's
    # whole end: it returned only when the module's thread had given up on the stalled answer and the session
    # had closed its connections, 15 s instead of 5.
    import vexal.qvPython as q

    objects = {"daq": q.qvDAQServer("127.0.0.1", sim.port, 6)}
    sweeper, session = stalled_sweeper(objects["daq"], sim)
    assert connections_to(sim.port) == 2
    errors = []

    def subscribe():
        try:
            sweeper.subscribe(D + "/demods/1/sample")
        except RuntimeError as e:
            errors.append(str(e))

    caller = threading.Thread(target=subscribe)
    interval = sys.getswitchinterval()
    # The caller keeps the interpreter lock until the subscribe lets it go to wait for the module's thread:
    # only then does this thread go on from the start.
    sys.setswitchinterval(1000.0)
    try:
        caller.start()
    finally:
        sys.setswitchinterval(interval)
    try:
        delete_session(objects)
        caller.join(timeout=60)
        # The call has returned; the session's end still waits for the module's thread, with both connections.
        assert not caller.is_alive() and connections_to(sim.port) == 2
    finally:
        sim.control(cmd="inject", action="resume", session=session)
        caller.join()
    assert len(errors) == 1 and errors[0].startswith("Timeout during subscribe in sweep module."), errors
    # The session ends all the same, with its module.
    wait_until(lambda: connections_to(sim.port) == 0, "the session's connections stay open")
