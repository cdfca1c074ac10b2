#!/usr/bin/python3
"""Faults of the disk under a store that LMDB maps, as an operator meets them.

- The fastest sync mode maps data.mdb writable at the map's size, sparse: a
  page gets its block on the disk when first written. On a small file system
  (a tmpfs of 24 MB, an ext4 of 64 MB made with no blocks reserved for root)
  that fills after five blocks, generateblocks answers the store's refusal
  (-7 "Block not accepted") and the log says the disk is full, as in the
  other sync modes; the node used to die by SIGBUS (status 135) without a
  word. Once the disk has room again the next block goes in, the node stops
  cleanly, and its chain is whole at the next start.

Skipped (77) where a tmpfs or an ext4 image cannot be mounted."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.ext4 import Ext4Image  # noqa: E402
from test_framework.rpc import RpcError  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.tmpfs import SmallTmpfs  # noqa: E402
from test_framework.util import PATIENCE_S, assert_equal, assert_true  # noqa: E402

FASTEST = ['--db-sync-mode', 'fastest']
MINING_CALL = 20
# More calls than a full disk ever lets through.
MINING_CALLS = 10
BLOCK_NOT_ACCEPTED = -7


class MappedStoreFaults(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.174.'
    extra_args = ('--fixed-difficulty', '1', '--offline', '--keep-fakechain')

    def run_test(self):
        node = self.nodes[0]
        # The log stays off the small disks: what fills there is the store.
        node.log_path = os.path.join(self.folder, 'node0.log')
        folder = os.path.join(node.data_dir, 'fake')
        for kind in ('tmpfs', 'ext4'):
            disk = SmallTmpfs(folder, '24m') if kind == 'tmpfs' else Ext4Image(
                folder, os.path.join(self.folder, 'store.img'), size_mb=64)
            try:
                self.fill_while_mining(node, disk, kind)
            finally:
                node.cleanup()
                disk.unmount()

    def fill_while_mining(self, node, disk, kind):
        address = miner_address()
        node.start(['--log-file', node.log_path] + FASTEST)
        node.rpc.generateblocks(amount_of_blocks=5, wallet_address=address)
        disk.fill()
        node.mark_log()
        refusal = None
        for _ in range(MINING_CALLS):
            try:
                node.rpc.generateblocks(amount_of_blocks=MINING_CALL, wallet_address=address)
            except RpcError as e:
                refusal = e
                break
            except OSError:
                # The connection went with the node.
                node.process.wait(PATIENCE_S)
                break
        assert_true(node.process.poll() is None, 'the node ended with status %s on a full %s%s' % (
            node.process.poll(), kind, node.output_tail()))
        assert_true(refusal is not None, 'a full %s refused no block' % kind)
        assert_equal((refusal.code, refusal.message), (BLOCK_NOT_ACCEPTED, 'Block not accepted'),
                     'generateblocks on a full ' + kind)
        assert_true('no space left: ' in node.log_since_mark(), 'the full disk in the log')
        self.log('a full %s in the fastest mode: generateblocks refused at height %d' % (kind, node.height()))

        height = node.height()
        os.remove(os.path.join(disk.folder, 'filler'))
        last = node.rpc.generateblocks(amount_of_blocks=1, wallet_address=address)['blocks'][0]
        node.stop()
        node.start(['--log-file', node.log_path] + FASTEST)
        assert_equal((node.height(), node.top_hash()), (height + 1, last), 'the chain after a restart')
        node.stop()
        node.cleanup()
        self.log('room again: the next block stored, the chain whole after a restart')


if __name__ == '__main__':
    MappedStoreFaults().main()
