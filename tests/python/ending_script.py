"""Run in a process of its own by test_program_ends: a script whose daemon thread is inside a call of the
library, or whose module measures, when the script ends. The main thread waits until the thread has made
its call a few times, prints LINES lines and ends with the status STATUS.

    ending_script.py <port> <case> <save directory> [fork]

With "fork", the script first makes a child that ends at once with the status CHILD_STATUS, prints the
child's status and reads a value through its session, which the child must have left to it.
"""
import itertools
import os
import sys
import threading
import time

import numpy

from daq_support import DEVICE

import vexal.qvPython as q

D = "/" + DEVICE
SAMPLE = D + "/demods/0/sample"
RATE = D + "/demods/0/rate"
LINES = 1000
STATUS = 3
CHILD_STATUS = 4


def measuring_sweeper(daq, directory):
    """A sweeper that has measured its first points and measures for longer than the script runs, saving
    into the directory."""
    sweeper = daq.sweep()
    sweeper.set("device", DEVICE)
    sweeper.set("gridnode", "oscs/0/freq")
    sweeper.set("start", 1000.0)
    sweeper.set("stop", 2000.0)
    sweeper.set("samplecount", 500)
    sweeper.set("save/directory", directory)
    sweeper.subscribe(SAMPLE)
    sweeper.execute()
    while sweeper.progress()[0] == 0:
        time.sleep(0.01)
    return sweeper


def module_made_and_cleared(daq, directory):
    daq.sweep().clear()


def module_made_and_dropped(daq, directory):
    daq.sweep()


def session_made_and_dropped(daq, directory):
    q.qvDAQServer("127.0.0.1", daq.port, 6)


# What the daemon thread calls over and over, given the session and the save directory. The calls on a
# measuring sweeper need the module's thread; the poll waits without data.
CALLS = {
    "poll": lambda daq, directory: daq.poll(0.1, 100),
    "pollEvent": lambda daq, directory: daq.pollEvent(100),
    "getDouble": lambda daq, directory: daq.getDouble(RATE),
    "get": lambda daq, directory: daq.get(RATE, True),
    "set list": lambda daq, directory: daq.set([(D + "/oscs/0/freq", 1000.0), (D + "/oscs/1/freq", 2000.0)]),
    "subscribe": lambda daq, directory: daq.subscribe(SAMPLE),
    "listNodes": lambda daq, directory: daq.listNodes(D + "/demods/0"),
    "sync": lambda daq, directory: daq.sync(),
    "setVector": lambda daq, directory: daq.setVector(D + "/awgs/0/waveform/waves/0", numpy.zeros(4096)),
    "sweeper read": lambda daq, directory: daq.sweeper.read(),
    "sweeper finished": lambda daq, directory: daq.sweeper.finished(),
    "sweeper progress": lambda daq, directory: daq.sweeper.progress(),
    "sweeper getInt": lambda daq, directory: daq.sweeper.getInt("samplecount"),
    "sweeper set": lambda daq, directory: daq.sweeper.set("save/fileformat", 0),
    "sweeper save": lambda daq, directory: daq.sweeper.save("loop%d" % next(daq.saves)),
    "module made and cleared": module_made_and_cleared,
    "module made and dropped": module_made_and_dropped,
    "session made and dropped": session_made_and_dropped,
    "sleep": lambda daq, directory: time.sleep(0.01),
}


class Session:
    """The script's session with its measuring sweeper and the port, for the calls."""

    def __init__(self, port, directory):
        self.port = port
        self.daq = q.qvDAQServer("127.0.0.1", port, 6)
        self.sweeper = measuring_sweeper(self.daq, directory)
        self.saves = itertools.count()

    def __getattr__(self, name):
        return getattr(self.daq, name)


def fork_and_end_the_child(session):
    child = os.fork()
    if child == 0:
        sys.exit(CHILD_STATUS)
    _, status = os.waitpid(child, 0)
    print("child", os.waitstatus_to_exitcode(status), session.getDouble(RATE))


def main(port, case, directory, fork=False):
    session = Session(port, directory)
    call = CALLS[case]
    calls = threading.Semaphore(0)

    def loop():
        while True:
            call(session, directory)
            calls.release()

    threading.Thread(target=loop, daemon=True).start()
    for _ in range(3):
        calls.acquire()
    if fork:
        fork_and_end_the_child(session)
    for line in range(LINES):
        print("line", line)
    sys.exit(STATUS)


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:] == ["fork"])
