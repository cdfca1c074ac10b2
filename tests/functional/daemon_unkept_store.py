#!/usr/bin/python3
"""A stop that cannot keep the chain store is no clean stop.

The store is synced and closed last, as the core is taken down; in the
default (fast) sync mode the blocks the node last acknowledged reach the disk
only through that sync. Here the store's folder lies on an ext4 image that
the kernel takes read-only under the running node (as after an I/O error),
so that the final sync fails ("Failed to sync database: Read-only file
system"): the node still stops in order ("Node stopped."), then ends with
status 1 and a closing line naming the store's file. It used to end with
status 0.

Skipped (77) where an ext4 image cannot be mounted."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.ext4 import Ext4Image  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import assert_true  # noqa: E402

NOT_KEPT = 'The node stopped without keeping the chain store (%s): it did not close in order'
# The sync modes whose final sync the failed disk refuses: the default, in
# which blocks reach the disk at that sync, and safe, which syncs every one.
MODES = (None, 'safe')


class UnkeptStore(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.172.'
    extra_args = ('--fixed-difficulty', '1', '--offline')

    def output(self, node):
        with open(node.output_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def run_test(self):
        node = self.nodes[0]
        store = os.path.join(node.data_dir, 'fake', 'lmdb')
        for mode in MODES:
            disk = Ext4Image(store, os.path.join(self.folder, 'store.img'))
            try:
                self.failed_disk_at_stop(node, store, disk, mode)
            finally:
                node.cleanup()
                disk.unmount()

    def failed_disk_at_stop(self, node, store, disk, mode):
        node.start(['--db-sync-mode', mode] if mode else [])
        node.rpc.generateblocks(amount_of_blocks=3, wallet_address=miner_address())
        printed = len(self.output(node))
        disk.fail()
        node.stop(expected=1)
        node.assert_log('Node stopped.')
        node.assert_log('Error closing blockchain db: Failed to sync database: Read-only file system')
        line = NOT_KEPT % os.path.join(store, 'data.mdb')
        closing = self.output(node)[printed:]
        assert_true(line in closing, 'the closing line %r in: %s' % (line, closing[-2000:]))
        assert_true(line in node.log_since_mark(), 'the closing line in the log')
        self.log('a disk failed under the store, mode %s: status 1, the store named' % (mode or 'default'))


if __name__ == '__main__':
    UnkeptStore().main()
