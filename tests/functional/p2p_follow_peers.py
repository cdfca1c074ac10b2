#!/usr/bin/python3
"""Nodes that start ahead of their peers keep following the chain:

- B mines 20 blocks offline, then B and an empty A start with one
  connection between them (A names B): A syncs to B's top, B counts as
  synchronized (nothing to download from a peer behind it), takes the block
  A mines and relays, and mines on top of it itself (not BUSY).
- The same with the connection the other way (B names A), after a restart
  of B, the top node of a small network (B, A and an empty C), with blocks
  of its own that its peers lack: they catch up with B, and B takes the
  blocks they mine.
Nobody is banned."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

OFFLINE_BLOCKS = 20
MORE_OFFLINE_BLOCKS = 5


class FollowPeers(KavrelTest):
    num_nodes = 3
    ip_prefix = '127.0.57.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        a, b, c = self.nodes
        b.start(['--offline'])
        b.mine(OFFLINE_BLOCKS)
        b.stop()

        self.connect(a, b)
        b.start()
        a.start()
        self.ahead_of_its_only_peer(a, b)

        # B, the top node, comes back with blocks its peers lack, naming them
        # (A no longer names B: one connection between them again).
        b.stop()
        a.peers = []
        a.restart()
        b.start(['--offline'])
        b.mine(MORE_OFFLINE_BLOCKS)
        b.stop()
        c.start()
        self.connect(b, a)
        self.connect(b, c)
        b.start()
        self.restarted_top_node(b, [a, c])
        for node in self.nodes:
            assert_equal(node.rpc.get_bans().get('bans', []), [], 'node %d\'s bans' % node.index)
            node.stop()

    def ahead_of_its_only_peer(self, a, b):
        top = b.height()
        wait_until(lambda: a.height() == top, what='A to sync to B\'s top')
        wait_until(lambda: b.synchronized(), what='B to count as synchronized')
        assert_equal(b.connection_count(), 1, 'B\'s connections')
        self.log('A synced to B\'s top %d; B, with nothing to download, is synchronized' % top)

        a.mine(1)
        wait_until(lambda: b.top_hash() == a.top_hash(), what='B to take the block A mined')
        b.mine(1)
        wait_until(lambda: a.top_hash() == b.top_hash(), what='A to take the block B mined')
        self.log('B took A\'s block and mined on it (height %d)' % b.height())

    def restarted_top_node(self, b, peers):
        top = b.height()
        assert_true(all(peer.height() < top for peer in peers), 'B\'s peers lag')
        wait_until(lambda: all(peer.height() == top for peer in peers), what='B\'s peers to sync to its top')
        wait_until(lambda: b.synchronized(), what='B to count as synchronized')
        self.log('B restarted at %d ahead of its peers, which caught up; B is synchronized' % top)

        for peer in peers:
            peer.mine(1)
            wait_until(lambda: b.top_hash() == peer.top_hash(), what='B to take node %d\'s block' % peer.index)
        wait_until(lambda: all(peer.top_hash() == b.top_hash() for peer in peers), what='all at one top')
        self.log('B took the blocks its peers mined (height %d)' % b.height())


if __name__ == '__main__':
    FollowPeers().main()
