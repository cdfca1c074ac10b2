"""Waiting with deadlines, and assertions that say what they saw."""
import time


class TestFailure(AssertionError):
    pass


def wait_until(predicate, timeout=60, interval=0.05, what='condition'):
    """Polls `predicate` until it is true; raises TestFailure after `timeout` s."""
    end = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > end:
            raise TestFailure('timed out after %.0f s waiting for %s' % (timeout, what))
        time.sleep(interval)


def assert_equal(actual, expected, what=''):
    if actual != expected:
        raise TestFailure('%s: expected %r, got %r' % (what, expected, actual))


def assert_true(value, what):
    if not value:
        raise TestFailure(what)
