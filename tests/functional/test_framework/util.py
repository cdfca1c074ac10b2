"""Waiting with deadlines, and assertions that say what they saw."""
import time

# How long a test waits for what the node brings about (an answer, a log line,
# a connection, a block): far beyond any machine's pace, so that a loaded
# machine makes a test slower, never failed. Only a failing test waits this
# long. A test of a bound the node promises states that bound itself.
PATIENCE_S = 600
# What a loaded machine may add to a bound the node promises (a connection
# ended within its queue wait, say): a timer that fires late, a thread that
# waits for a processor, the test's own polling. On a machine with several
# times as many runnable threads as cores each waits tens of milliseconds;
# this is a hundred times that. A test of such a bound measures from the
# event the node counts from and allows this much above the promised value.
LOADED_SLACK_S = 3


class TestFailure(AssertionError):
    pass


def wait_until(predicate, timeout=PATIENCE_S, interval=0.05, what='condition'):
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
