"""Waiting for a condition in a test: a module works on its own thread, so a test polls for the state
it expects and never sleeps for a fixed time. The time-out only bounds a failure; it is generous
because the tests share a busy machine."""
import time


def wait_until(condition, what=None, timeout=60.0, interval=0.01):
    """Returns once condition() holds; fails the test with `what` if it has not within `timeout` s."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("%s (waited %g s)" % (what or "the awaited condition did not hold", timeout))
        time.sleep(interval)
    return True


def let_steps_pass(module, parameter, count):
    """Returns once `count` whole steps of the module's thread have run after the call began. The thread
    applies queued settings at the start of each step and a get waits until it has, so each setting of the
    integer `parameter` to the value it holds (which changes nothing and calls no reaction), followed by a
    get, marks the start of a step; the first of `count` + 1 marks comes before the counted steps."""
    value = module.getInt(parameter)
    for _ in range(count + 1):
        module.set(parameter, value)
        module.getInt(parameter)


def sent_everything(sim):
    """Whether the simulated server has handed everything due to the sockets of its clients."""
    return all(session["backlogBytes"] == 0 and session["owedSamples"] == 0
               for session in sim.control(cmd="sessions")["sessions"])


def save_and_await_its_end(module, name):
    """Asks for a save and waits until "save/save" is back at 0; the text of the failure a call raised on the
    way (the request, a read of "save/save" or the call after), None when none did."""
    failures = []

    def raised(call):
        try:
            call()
            return False
        except RuntimeError as error:
            failures.append(str(error))
            return True

    raised(lambda: module.save(name))
    read = []
    wait_until(lambda: not raised(lambda: read.append(module.getInt("save/save"))) and read[-1] == 0,
               '"save/save" stays at 1')
    raised(lambda: module.getInt("save/save"))
    return failures[0] if failures else None
