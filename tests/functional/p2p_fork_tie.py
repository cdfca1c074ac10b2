#!/usr/bin/python3
"""Two nodes that mined apart to the same weight, then joined, each refuse
the other's fork (no heavier than their own) and stop syncing from it: with
no peer ahead, both are synchronized. Each mines (generateblocks is not
BUSY), and the other takes the block it relays, whose chain is now the
heavier. Nobody is banned."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

APART_BLOCKS = 2
# Why each stopped syncing from the other, and the line of the connection
# settling after it, written once the node judged whether it is synchronized.
TIE_LINE = 'from a peer on a fork as heavy as ours'
SETTLED_LINE = 'state: Not syncing from a peer on a fork no heavier than ours'


def mine(node, blocks):
    # Each node mines to an address of its own: its blocks are its own.
    answer = node.rpc.generateblocks(amount_of_blocks=blocks, wallet_address=miner_address(node.index))
    assert_equal(answer.get('status'), 'OK', 'generateblocks on node %d' % node.index)


class ForkTie(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.100.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        a, b = self.nodes
        tops = []
        for node in (a, b):
            node.start(['--offline'])
            mine(node, APART_BLOCKS)
            tops.append(node.top_hash())
            node.stop()
        assert_true(tops[0] != tops[1], 'the nodes mined forks of their own')

        self.connect(a, b)
        self.connect(b, a)
        a.start()
        b.start()
        for node in (a, b):
            node.wait_for_log(SETTLED_LINE)
        for node in (a, b):
            assert_true(node.synchronized(), 'node %d synchronized once a connection settled' % node.index)
            node.assert_log(TIE_LINE)
            assert_equal(node.height(), APART_BLOCKS + 1, 'node %d\'s height' % node.index)
        assert_equal([a.top_hash(), b.top_hash()], tops, 'the tops after the join')
        self.log('joined at one weight on two forks: both synchronized')

        mine(a, 1)
        wait_until(lambda: b.top_hash() == a.top_hash(), what='B to take the block A mined on its fork')
        mine(b, 1)
        wait_until(lambda: a.top_hash() == b.top_hash(), what='A to take the block B mined')
        self.log('each took the block the other mined (height %d)' % a.height())
        for node in self.nodes:
            assert_equal(node.rpc.get_bans().get('bans', []), [], 'node %d\'s bans' % node.index)
            node.stop()


if __name__ == '__main__':
    ForkTie().main()
