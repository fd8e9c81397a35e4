"""A save or a read that needs the module's thread waits at most the request bound, also when the data server
stalls the module's own connection: the save is taken from the results held or refused with a text naming the
stalled connection, the read gives what is held or says why, and other Python threads run meanwhile. A save
asked for while the module's thread fails is refused by its own call, and a later execute works."""
import threading

import pytest

from test_save_call import DEMOD, MODULES, module_on_server
from test_saves_asked_for_are_written import session_ids
from waiting import wait_until

class Ticker:
    """A Python thread that counts while it gets the interpreter."""

    def __init__(self):
        self.ticks = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.wait(0.001):
            self.ticks += 1

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def outcome(call):
    """None when the call returned, else the text it raised."""
    try:
        call()
        return None
    except RuntimeError as failure:
        return str(failure)


def test_save_and_read_of_a_module_whose_connection_the_server_stalls(tmp_path):
    create, sim_args, measure = MODULES["data acquisition"]
    with module_on_server(create, sim_args) as (sim, module):
        module.set("save/directory", str(tmp_path))
        module.set("save/fileformat", "hdf5")
        module.set("save/filename", "held")
        # The module's own session came after the one of the test's session object.
        own = max(session_ids(sim))
        measure(sim, module, endless=True)
        # Saves under the name the module has (no reset) until one is taken: the module holds results.
        wait_until(lambda: outcome(lambda: module.save("held")) is None, "the module never held results")
        # Stalled until resumed: the server neither reads nor writes on the module's connection.
        sim.control(cmd="inject", action="stall", session=own, ms=600000)
        try:
            # Taken from the results held; the new name's reset then waits on the stalled connection.
            assert outcome(lambda: module.save("stalled")) is None
            wait_until(lambda: list(tmp_path.glob("stalled_000/*.h5")), "the save taken was not written")
            read = outcome(lambda: module.read(True))
            assert read == ("Timeout during read in dataAcquisitionModule module. Its thread waits for the data "
                            "server's answer on the module's own connection, which has stalled."), read
            with Ticker() as ticker:
                before = ticker.ticks
                refused = outcome(lambda: module.save("refused"))
                # Other Python threads ran while the call waited for the module's thread.
                assert ticker.ticks > before
            assert refused == ("Timeout during save in dataAcquisitionModule module. Its thread waits for the data "
                               "server's answer on the module's own connection, which has stalled. Nothing was "
                               "saved."), refused
        finally:
            sim.control(cmd="inject", action="resume", session=own)
        # What the stall brought is named once at most; then an execute works, and the refused save never
        # comes.
        outcome(module.progress)
        module.set("endless", 0)
        module.execute()
        wait_until(module.finished, "the measurement did not finish after the stall")
        assert DEMOD + ".x" in module.read(True)
        assert not list(tmp_path.glob("refused_*"))


def test_a_save_asked_for_while_the_modules_thread_fails_is_refused_by_its_own_call(tmp_path):
    create, sim_args, measure = MODULES["sweeper"]
    with module_on_server(create, sim_args) as (sim, module):
        module.set("save/directory", str(tmp_path))
        module.set("gridnode", "oscs/0/nosuchnode")
        measure_failed = outcome(lambda: measure(sim, module, endless=True))
        assert measure_failed is None, measure_failed
        refused = outcome(lambda: module.save("r"))
        assert refused is not None and (refused.startswith("Nothing to save: the sweep module holds no results")
                                        or "nosuchnode" in refused), refused
        assert not list(tmp_path.rglob("*.*"))
        # The thread's failure is named once, by the call after at the latest; the save request left nothing
        # behind that a later execute would meet.
        outcome(module.progress)
        module.set("gridnode", "oscs/0/freq")
        module.set("endless", 0)
        module.execute()
        wait_until(module.finished, "the mended sweep did not finish")
        assert DEMOD in module.read(True)
