#!/usr/bin/python3
"""A node synchronised with its peer commits each block with a sync of its
store's file (the safe mode it switches to once synchronised). A syncs 60
blocks from B; then one sync of A's data.mdb fails with EIO (once, as Linux
reports a failed write-back; failing_sync.c) and B mines 3 more. No later
sync can prove that what A stored before reached the disk, so A takes none
of B's new blocks, stops by itself in order ("Node stopped."), and ends
with status 1 and the closing line naming its store. Started again without
the failing sync, it holds the 61 blocks it kept and syncs B's 3 from B.
It used to say that the commit failed, take B's blocks on the next try and,
told to stop, end with status 0."""
import http.client
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.failing_sync import FailingSync  # noqa: E402
from test_framework.rpc import RpcError  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_equal, assert_true, wait_until  # noqa: E402

CHAIN_BLOCKS = 60
MINED_AFTER_THE_FAILURE = 3
NOT_KEPT = 'The node stopped without keeping the chain store (%s): it did not close in order'
SAFE_MODE_LINE = 'switching safe mode '


def mine(node, blocks):
    answer = node.rpc.generateblocks(amount_of_blocks=blocks, wallet_address=miner_address())
    assert_equal(answer.get('status'), 'OK', 'generateblocks on node %d' % node.index)


def in_safe_mode(node):
    """Whether the last switch of the store's mode the node logged was to the safe mode."""
    switches = [line for line in node.log_since_mark().splitlines() if SAFE_MODE_LINE in line]
    return bool(switches) and switches[-1].endswith(SAFE_MODE_LINE + 'on')


class CommitSyncFailure(KavrelTest):
    num_nodes = 2
    ip_prefix = '127.0.125.'
    extra_args = ('--fixed-difficulty', '1', '--keep-fakechain')

    def run_test(self):
        a, b = self.nodes
        b.start(['--offline'])
        mine(b, CHAIN_BLOCKS)
        b.restart()
        failing = FailingSync(self.folder)
        a.env.update(failing.env())
        self.connect(a, b)
        a.start()
        kept = b.height()
        wait_until(lambda: a.height() == kept and a.synchronized(), what='A to sync B\'s chain')
        wait_until(lambda: in_safe_mode(a), what='A to commit in the safe mode')
        self.log('A synced %d blocks from B and commits in the safe mode' % kept)

        printed = len(a.output_text())
        a.mark_log()
        failing.arm()
        mine(b, MINED_AFTER_THE_FAILURE)
        self.refused_and_stopped(a, kept)
        assert_true(not failing.armed(), 'A\'s store was never synced')
        store = os.path.join(a.data_dir, 'fake', 'lmdb', 'data.mdb')
        a.assert_log('a sync of the store\'s file %s failed while the node ran (Input/output error)' % store)
        a.assert_log('Node stopped.')
        line = NOT_KEPT % store
        closing = a.output_text()[printed:]
        assert_true(line in closing, 'the closing line %r in: %s' % (line, closing[-2000:]))
        self.log('one failed sync: A took no block after it, stopped by itself with status 1, its store named')

        for name in failing.env():
            del a.env[name]
        a.start()
        assert_equal(a.height(), kept, 'A\'s height at its next start')
        wait_until(lambda: a.top_hash() == b.top_hash(), what='A to sync B\'s new blocks')
        self.log('started again, A held its %d blocks and synced B\'s %d new ones' % (kept, MINED_AFTER_THE_FAILURE))
        a.stop()
        b.stop()

    def refused_and_stopped(self, a, kept):
        """Waits until A has ended, failing at once should it take a block first."""
        def ended_or_moved():
            if a.process.poll() is not None:
                return True
            try:
                return a.height() > kept
            except (OSError, http.client.HTTPException, RpcError):
                return False  # its RPC server goes as it stops
        wait_until(ended_or_moved, what='A to stop by itself')
        assert_true(a.process.poll() is not None, 'A took block %d after its failed sync' % (kept + 1))
        a.wait_for_exit(expected=1)


if __name__ == '__main__':
    CommitSyncFailure().main()
