#!/usr/bin/python3
"""A peer whose wall clock runs ahead beside honest peers. A and C are on
the real clock, B three hours ahead (moved by libfaketime); A names B and C.

B mines 10 blocks: they lie beyond A's time plus two hours, and A cannot
take them yet. Then C mines six blocks, one at a time. A takes each of C's
blocks as it comes and stays at C's top while it tries B's chain again and
again: B's chain waits for A's clock, and holds back nothing else. A bans
nobody, and says once, in its default log, that B's clock looks wrong (its
blocks lie ahead while C's fit A's clock), never that its own may be."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.faketime import FakeClock, skip_if_sanitized  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

HOURS_AHEAD = '+3h'
B_BLOCKS = 10
C_BLOCKS = 6
PEER_CLOCK_LINE = 'that peer\'s clock looks wrong'
OWN_CLOCK_LINE = 'This node\'s clock may be wrong'


class PeerClockAhead(KavrelTest):
    num_nodes = 3
    ip_prefix = '127.0.105.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        skip_if_sanitized()
        a, b, c = self.nodes
        b.env = FakeClock(self.folder, 'b', HOURS_AHEAD).env()
        # The operator's default log, and the refusals the test counts.
        a.log_level = '0,verify:ERROR'
        self.connect(a, b)
        self.connect(a, c)
        b.start()
        c.start()
        a.start()
        wait_until(lambda: a.connection_count() == 2, what='A to connect to B and C')
        wait_until(lambda: b.connection_count() == 1 and c.connection_count() == 1,
                   what='B and C to see A')

        first_of_b = b.mine(B_BLOCKS)[0]
        refused = 'Timestamp of block with id: <%s>' % first_of_b
        wait_until(lambda: refused in a.log_since_mark(), what='A to refuse B\'s first block')
        self.log('A refused B\'s blocks, which lie ahead of its clock')

        for _ in range(C_BLOCKS):
            c.mine(1)
            wait_until(lambda: a.top_hash() == c.top_hash(), what='A to take C\'s block %d' % c.height())
        self.log('A followed C block by block to %d' % c.height())

        # A tries B's chain again, refuses it again, and stays with C.
        tried = a.log_since_mark().count(refused)
        wait_until(lambda: a.log_since_mark().count(refused) > tried, what='A to try B\'s chain again')
        assert_equal(a.top_hash(), c.top_hash(), 'A\'s top after it tried B\'s chain again')
        assert_equal(a.height(), C_BLOCKS + 1, 'A\'s height')
        assert_equal(a.rpc.get_bans().get('bans', []), [], 'A\'s bans')
        assert_equal(a.connection_count(), 2, 'A\'s connections')
        self.log('A tried B\'s chain again and stayed at C\'s top; nobody is banned')

        lines = [line for line in a.log_since_mark().splitlines() if PEER_CLOCK_LINE in line]
        assert_equal(len(lines), 1, 'lines that say B\'s clock looks wrong')
        assert_true(b.ip in lines[0] and 'about 3 hours' in lines[0],
                    'the line names B and says by how much: %s' % lines[0])
        assert_true(OWN_CLOCK_LINE not in a.log_since_mark(), 'A does not doubt its own clock')
        self.log('A said once that B\'s clock looks wrong')
        for node in self.nodes:
            node.stop()


if __name__ == '__main__':
    PeerClockAhead().main()
