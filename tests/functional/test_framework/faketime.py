"""A node's wall clock moved by libfaketime, from a file the test rewrites.
Its steady clock is left alone, as a step of the system time leaves it."""
import os

from . import sanitizers
from .node import kavreld_path
from .test_base import Skip

LIBFAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1'
# How often libfaketime reads the file again, in seconds.
REREAD_S = '1'


def skip_if_sanitized():
    """libfaketime's own start inside a sanitized node (whose runtime
    intercepts clock_gettime before libfaketime is ready) can hang the node's
    start: a clock is moved in the plain build only."""
    if sanitizers.sanitizers_of(kavreld_path()):
        raise Skip('libfaketime does not start reliably inside a sanitized node')


class FakeClock:
    """The clock of the node whose `env` holds `env()`, as an offset from the
    real time that `set` changes while the node runs ("+3h", "-1h", "+0")."""

    def __init__(self, folder, name, offset='+0'):
        self.path = os.path.join(folder, name + '.faketime')
        self.set(offset)

    def set(self, offset):
        written = self.path + '.new'
        with open(written, 'w') as f:
            f.write(offset + '\n')
        os.replace(written, self.path)

    def env(self):
        return {'LD_PRELOAD': LIBFAKETIME, 'FAKETIME_TIMESTAMP_FILE': self.path,
                'FAKETIME_DONT_FAKE_MONOTONIC': '1', 'FAKETIME_CACHE_DURATION': REREAD_S}
