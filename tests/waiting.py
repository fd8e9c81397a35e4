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
