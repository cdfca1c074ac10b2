#!/usr/bin/python3
"""A node that cannot keep its chain store says so, and its stop is no clean
stop.

- The store is synced and closed last, as the core is taken down; in the
  default (fast) sync mode the blocks the node last acknowledged reach the
  disk only through that sync. With the store's folder on an ext4 image that
  the kernel takes read-only under the running node (as after an I/O error),
  the final sync fails ("Failed to sync database: Read-only file system"):
  the node still stops in order ("Node stopped."), then ends with status 1
  and a closing line naming the store's file. It used to end with status 0.
- The data folder deleted under a running node (rm -rf): generateblocks and
  submit_block are refused as for a full disk (-7 "Block not accepted"),
  the log saying that the store's file was deleted, and the stop ends with
  status 1 and the closing line naming the store. The node used to take the
  blocks into the deleted file, answer OK, and stop with status 0.
- A sync of the store's file that fails with EIO while the node runs (once,
  as Linux reports a failed write-back; failing_sync.c): no later sync can
  prove that the blocks before it reached the disk, so the node takes no
  more blocks (-7 "Block not accepted"), stops by itself in order ("Node
  stopped."), and ends with status 1 and the closing line naming the store;
  the blocks it kept are there at the next start. It used to log "shutting
  down now", answer the next blocks OK, and stop with status 0 when told.

Skipped (77) where an ext4 image cannot be mounted."""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_framework.accounts import miner_address  # noqa: E402
from test_framework.ext4 import Ext4Image  # noqa: E402
from test_framework.failing_sync import FailingSync  # noqa: E402
from test_framework.rpc import RpcError  # noqa: E402
from test_framework.test_base import KavrelTest  # noqa: E402
from test_framework.util import TestFailure, assert_equal, assert_true  # noqa: E402

NOT_KEPT = 'The node stopped without keeping the chain store (%s): it did not close in order'
# The sync modes whose final sync the failed disk refuses: the default, in
# which blocks reach the disk at that sync, and safe, which syncs every one.
MODES = (None, 'safe')
# The refusal of submit_block, which generateblocks passes on.
BLOCK_NOT_ACCEPTED = (-7, 'Block not accepted')


class UnkeptStore(KavrelTest):
    num_nodes = 1
    ip_prefix = '127.0.172.'
    extra_args = ('--fixed-difficulty', '1', '--offline')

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
        self.failed_sync_while_running(node, store)
        self.deleted_data_folder(node, store)

    def refusal(self, call, store):
        try:
            call()
        except RpcError as e:
            return e.code, e.message
        raise TestFailure('a block went into the %s store' % store)

    def failed_sync_while_running(self, node, store):
        failing = FailingSync(self.folder)
        node.env.update(failing.env())
        node.start()
        address = miner_address()
        node.rpc.generateblocks(amount_of_blocks=2, wallet_address=address)
        height = node.height()
        printed = len(node.output_text())
        failing.arm()
        # The first block is stored, then its sync fails; the second is refused.
        assert_equal(self.refusal(lambda: node.rpc.generateblocks(amount_of_blocks=3, wallet_address=address),
                                  'unsynced'), BLOCK_NOT_ACCEPTED, 'generateblocks after a failed sync')
        assert_true(not failing.armed(), 'the store was never synced')
        node.wait_for_exit(expected=1)
        node.assert_log('Error syncing blockchain db: Failed to sync database: Input/output error')
        node.assert_log('generateblocks stopped after 1 of 3 blocks were stored')
        node.assert_log('Node stopped.')
        line = NOT_KEPT % os.path.join(store, 'data.mdb')
        closing = node.output_text()[printed:]
        assert_true(line in closing, 'the closing line %r in: %s' % (line, closing[-2000:]))
        for name in failing.env():
            del node.env[name]
        node.start(['--keep-fakechain'])
        assert_equal(node.height(), height + 1, 'the height at the next start')
        node.stop()
        self.log('a sync failed under the running node: no more blocks, a stop by itself, status 1, the store named')

    def deleted_data_folder(self, node, store):
        # The log stays off the folder that goes.
        node.log_path = os.path.join(self.folder, 'node0.log')
        node.start(['--log-file', node.log_path])
        address = miner_address()
        node.rpc.generateblocks(amount_of_blocks=2, wallet_address=address)
        height = node.height()
        printed = len(node.output_text())
        shutil.rmtree(os.path.join(node.data_dir, 'fake'))
        node.mark_log()
        assert_equal(self.refusal(lambda: node.rpc.generateblocks(amount_of_blocks=1, wallet_address=address),
                                  'deleted'), BLOCK_NOT_ACCEPTED, 'generateblocks into a deleted store')
        template = node.rpc.get_block_template(wallet_address=address, reserve_size=1)
        # At difficulty 1 the template is a block as it stands.
        assert_equal(self.refusal(lambda: node.rpc.call('submit_block', template['blocktemplate_blob']), 'deleted'),
                     BLOCK_NOT_ACCEPTED, 'submit_block into a deleted store')
        assert_equal(node.height(), height, 'the height after the refusals')
        data_file = os.path.join(store, 'data.mdb')
        node.assert_log('the store\'s file %s was deleted while the node ran' % data_file)
        node.stop(expected=1)
        node.assert_log('Node stopped.')
        line = NOT_KEPT % data_file
        closing = node.output_text()[printed:]
        assert_true(line in closing, 'the closing line %r in: %s' % (line, closing[-2000:]))
        self.log('the data folder deleted under the node: blocks refused, status 1, the store named')

    def failed_disk_at_stop(self, node, store, disk, mode):
        node.start(['--db-sync-mode', mode] if mode else [])
        node.rpc.generateblocks(amount_of_blocks=3, wallet_address=miner_address())
        printed = len(node.output_text())
        disk.fail()
        node.stop(expected=1)
        node.assert_log('Node stopped.')
        node.assert_log('Error closing blockchain db: Failed to sync database: Read-only file system')
        line = NOT_KEPT % os.path.join(store, 'data.mdb')
        closing = node.output_text()[printed:]
        assert_true(line in closing, 'the closing line %r in: %s' % (line, closing[-2000:]))
        assert_true(line in node.log_since_mark(), 'the closing line in the log')
        self.log('a disk failed under the store, mode %s: status 1, the store named' % (mode or 'default'))


if __name__ == '__main__':
    UnkeptStore().main()
