#!/usr/bin/python3
"""A node whose wall clock is wrong, or steps back, beside a peer on the real
clock. B's clock is moved by libfaketime from a file the test rewrites (its
steady clock is left alone, as a step of the system time leaves it):

- B's clock steps back an hour while it runs: "/stop_daemon" (answered OK)
  stops it within the patience, and so does SIGTERM after another step
  back. Before, each stalled for the length of the step.
- B's clock is three hours behind while A mines: A's blocks lie beyond B's
  time plus two hours, and B refuses them, but its peer has done nothing
  wrong: B bans nobody, keeps its link, and says once, in its default log,
  that its peers' blocks lie in its future, by how much, and that its clock
  may be wrong. Once B's clock is right again, B follows A to A's top."""
import email.utils
import http.client
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.faketime import FakeClock, skip_if_sanitized  # noqa: E402
from test_framework.node import RPC_PORT  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true, wait_until  # noqa: E402

# A step of the clock back longer than the patience: a wait that the step
# stretches is seen as a stop that never comes.
STEP_BACK = '-1h'
STEP_BACK_S = 3600
# Far enough behind for A's blocks to lie beyond B's time plus two hours.
HOURS_BEHIND = '-3h'
BLOCKS_AHEAD = 5
WARNING = 'lie in this node\'s future'


class WrongClock(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.93.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        skip_if_sanitized()
        a, b = self.nodes
        self.clock = FakeClock(self.folder, 'b')
        b.env = self.clock.env()
        self.connect(b, a)
        a.start()
        b.start()
        self.stop_daemon_after_a_step_back(b)
        self.blocks_from_a_peer_ahead_of_the_clock(a, b)
        self.sigterm_after_a_step_back(b)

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
        self.clock.set(STEP_BACK)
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

    def blocks_from_a_peer_ahead_of_the_clock(self, a, b):
        self.clock.set(HOURS_BEHIND)
        # The operator's default log, and the refusals the test counts.
        b.log_level = '0,verify:ERROR'
        b.start()
        wait_until(lambda: b.rpc.get_connections().get('connections'), what='B to connect to A')
        first = a.mine(BLOCKS_AHEAD)[0]
        b.wait_for_log(WARNING)
        # B tries A's blocks again, refuses them again, and says nothing more.
        wait_until(lambda: b.log_since_mark().count('Timestamp of block with id: <%s>' % first) >= 2,
                   what='B to try A\'s first block again')
        lines = [line for line in b.log_since_mark().splitlines() if WARNING in line]
        assert_equal(len(lines), 1, 'lines that say B\'s clock may be wrong')
        assert_true('clock may be wrong' in lines[0] and 'about 3 hours' in lines[0],
                    'the line says what is wrong and by how much: %s' % lines[0])
        assert_equal(b.rpc.get_bans().get('bans', []), [], 'B\'s bans')
        assert_true(b.rpc.get_connections().get('connections'), 'B keeps its link to A')
        assert_equal(b.height(), 1, 'B\'s height while its clock is behind')
        self.log('B refused blocks ahead of its clock, banned nobody and said so once')

        self.clock.set('+0')
        wait_until(lambda: b.height() == a.height(), what='B to follow A once its clock is right')
        assert_equal(b.top_hash(), a.top_hash(), 'B\'s top')
        self.log('with its clock right, B followed A to its top')


if __name__ == '__main__':
    WrongClock().main()
