#!/usr/bin/python3
"""A node whose wall clock is wrong, or steps back, beside a peer on the real
clock. B's clock is moved by libfaketime from a file the test rewrites (its
steady clock is left alone, as a step of the system time leaves it):

- B's clock steps back an hour while it runs: "/stop_daemon" (answered OK)
  stops it within the patience, and so does SIGTERM after another step
  back. Before, each stalled for the length of the step."""
import email.utils
import http.client
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, wait_until  # noqa: E402

LIBFAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1'
# How often libfaketime reads the file again, in seconds.
FAKETIME_REREAD_S = '1'
# A step of the clock back longer than the patience: a wait that the step
# stretches is seen as a stop that never comes.
STEP_BACK = '-1h'
STEP_BACK_S = 3600


class WrongClock(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.93.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        a, b = self.nodes
        self.clock_file = os.path.join(self.folder, 'b.faketime')
        self.set_clock('+0')
        b.env = {'LD_PRELOAD': LIBFAKETIME, 'FAKETIME_TIMESTAMP_FILE': self.clock_file,
                 'FAKETIME_DONT_FAKE_MONOTONIC': '1', 'FAKETIME_CACHE_DURATION': FAKETIME_REREAD_S}
        self.connect(b, a)
        a.start()
        b.start()
        self.stop_daemon_after_a_step_back(b)
        self.set_clock('+0')
        b.start()
        self.sigterm_after_a_step_back(b)

    def set_clock(self, offset):
        """B's clock from now on, as libfaketime's offset from the real time."""
        written = self.clock_file + '.new'
        with open(written, 'w') as f:
            f.write(offset + '\n')
        os.replace(written, self.clock_file)

    def wall_clock_of(self, node):
        """The node's wall clock, in whole seconds, read off the date of an
        RPC answer."""
        conn = http.client.HTTPConnection(node.ip, RPC_PORT, timeout=PATIENCE_S)
        try:
            conn.request('POST', '/get_height', '{}', {'Content-Type': 'application/json'})
            response = conn.getresponse()
            response.read()
            return email.utils.parsedate_to_datetime(response.getheader('Last-Modified')).timestamp()
        finally:
            conn.close()

    def step_back(self, node):
        """Steps the node's clock back by STEP_BACK and waits until it reads so."""
        self.set_clock(STEP_BACK)
        wait_until(lambda: self.wall_clock_of(node) < time.time() - STEP_BACK_S / 2,
                   what='node %d\'s clock to step back' % node.index)

    def stop_daemon_after_a_step_back(self, b):
        self.step_back(b)
        started = time.monotonic()
        b.stop_by_rpc()
        self.log('/stop_daemon after a step back: B ended after %.2f s' % (time.monotonic() - started))

    def sigterm_after_a_step_back(self, b):
        self.step_back(b)
        started = time.monotonic()
        b.stop()
        self.log('SIGTERM after a step back: B ended after %.2f s' % (time.monotonic() - started))

if __name__ == '__main__':
    WrongClock().main()
